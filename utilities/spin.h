// Spin locks: a 32-bit integer taken by atomically exchanging 1 into it and
// released by exchanging 0. Not re-entrant.
#pragma once

#include <stdint.h>

static inline void Spin_Lock(volatile int32_t *lock) {
    while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE) == 1) {
        while (__atomic_load_n(lock, __ATOMIC_RELAXED) == 1) {
            __builtin_ia32_pause();
        }
    }
}

static inline void Spin_Unlock(volatile int32_t *lock) { __atomic_exchange_n(lock, 0, __ATOMIC_RELEASE); }
