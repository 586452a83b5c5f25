/*
 * Keeps handle records in a chain between two sentinels: new nodes go straight after the head, and
 * removal joins a node's two neighbours.
 */
#include "core/handle_chain.h"

int InitHandleChain(HandleChainNode* head, HandleChainNode* tail)
{
    *head = {-1, nullptr, nullptr, tail};
    *tail = {-1, nullptr, head, nullptr};
    return 0;
}

int InsertHandleChainNode(HandleChainNode* head, HandleChainNode* node, int handle, void* data)
{
    node->Handle = handle;
    node->Data = data;
    node->Previous = head;
    node->Next = head->Next;
    // This must run before head->Next is overwritten, since it reaches the old first node through
    // that link.
    head->Next->Previous = node;
    head->Next = node;
    return 0;
}

int UnlinkHandleChainNode(HandleChainNode* node)
{
    node->Previous->Next = node->Next;
    node->Next->Previous = node->Previous;
    return 0;
}
