// A doubly linked chain of handle records between two sentinels (handle -1).
#pragma once

struct HandleChainNode {
    int Handle;
    void* Data;
    HandleChainNode* Previous;
    HandleChainNode* Next;
};

int InitHandleChain(HandleChainNode* head, HandleChainNode* tail);
// Inserts directly after the head: the newest node is visited first.
int InsertHandleChainNode(HandleChainNode* head, HandleChainNode* node, int handle, void* data);
// Unlinks the node; its own links stay as they were.
int UnlinkHandleChainNode(HandleChainNode* node);
