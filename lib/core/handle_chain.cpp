#include "core/handle_chain.h"

int InitHandleChain(HandleChainNode* head, HandleChainNode* tail)
{
    *head = {-1, nullptr, nullptr, tail};
    *tail = {-1, nullptr, head, nullptr};
    return 0;
}

int InsertHandleChainNode(HandleChainNode* head, HandleChainNode* node, int handle, void* data)
{
    node->handle = handle;
    node->data = data;
    node->previous = head;
    node->next = head->next;
    head->next->previous = node;
    head->next = node;
    return 0;
}

int UnlinkHandleChainNode(HandleChainNode* node)
{
    node->previous->next = node->next;
    node->next->previous = node->previous;
    return 0;
}
