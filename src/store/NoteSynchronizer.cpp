/*
 * Keeps the shared synchroniser in a file-local pointer: null until set, replaced without
 * deletion.
 */
#include "store/NoteSynchronizer.h"

namespace {
NoteSynchronizer *sharedInstance = nullptr;
}

NoteSynchronizer *NoteSynchronizer::sharedSynchronizer()
{
    return sharedInstance;
}

void NoteSynchronizer::setSharedSynchronizer(NoteSynchronizer *synchronizer)
{
    sharedInstance = synchronizer;
}
