/*
 * Keeps callback and data pairs in a singly linked list with the newest at the head, so taking
 * nodes from the head gives the run order. Registering, unregistering and the final run all change
 * the list between the same lock and unlock calls, which do nothing until a lock exists. Each node
 * is allocated on registration and freed when it is removed or has run.
 */
#include "foundation/cleanup.h"

#include "foundation/memory.h"
#include "foundation/semaphore.h"

namespace {

struct CleanupNode {
  CLEANUP_CALLBACK callback;
  CleanupNode* next;
  std::intptr_t data;
};

CleanupNode* g_head = nullptr;
SEMA* g_lock = nullptr;

}  // namespace

void CLEANUP_CreateLock() {
  if (g_lock) return;
  ERRREC* error = nullptr;
  SEMA* sema = SEMA_New(1, &error);
  if (error) {
    EH_Delete(error);
    SEMA_Delete(sema);
    return;
  }
  g_lock = sema;
}

void CLEANUP_Lock() {
  if (g_lock) EH_Delete(SEMA_Wait(g_lock, SEMA_INFINITE));
}

void CLEANUP_Unlock() {
  if (g_lock) EH_Delete(SEMA_Release(g_lock));
}

void CLEANUP_Register(CLEANUP_CALLBACK callback, std::intptr_t data) {
  auto* node = static_cast<CleanupNode*>(MEM_Alloc(sizeof(CleanupNode)));
  node->callback = callback;
  node->data = data;
  CLEANUP_Lock();
  node->next = g_head;
  g_head = node;
  CLEANUP_Unlock();
}

int CLEANUP_Unregister(CLEANUP_CALLBACK callback, std::intptr_t data) {
  CLEANUP_Lock();
  CleanupNode* found = nullptr;
  for (CleanupNode** link = &g_head; *link; link = &(*link)->next) {
    if ((*link)->callback == callback && (*link)->data == data) {
      found = *link;
      *link = found->next;
      break;
    }
  }
  CLEANUP_Unlock();
  if (!found) return 2;
  MEM_Free(found);
  return 0;
}

void CLEANUP_RunAll() {
  CLEANUP_Lock();
  while (CleanupNode* node = g_head) {
    // Unlinked before the call, so the list never holds the node that is running.
    g_head = node->next;
    if (node->callback) node->callback(node->data);
    MEM_Free(node);
  }
  CLEANUP_Unlock();
}
