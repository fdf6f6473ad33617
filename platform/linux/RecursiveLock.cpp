/*
 * Wraps a heap-allocated std::recursive_mutex, so the thread that holds the lock may enter again
 * and must leave once per enter.
 */
#include "platform/RecursiveLock.h"

#include <mutex>

namespace platform {

struct RecursiveLock::Impl {
    std::recursive_mutex mutex;
};

RecursiveLock::RecursiveLock() : impl(new Impl) {}

RecursiveLock::~RecursiveLock() {
    delete impl;
}

void RecursiveLock::enter() {
    impl->mutex.lock();
}

void RecursiveLock::leave() {
    impl->mutex.unlock();
}

} // namespace platform
