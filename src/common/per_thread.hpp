#pragma once
// One T for each thread: made on the thread's first `get`, destroyed as the thread ends.
//
// A `thread_local` object with a destructor cannot do this in the MinGW build: its
// destructors run after the thread's TLS block has been freed (winpthreads frees it first),
// so they read and write freed memory. The POSIX thread keys used here keep each value with
// the thread itself and call the cleanup while the thread is still whole. MSVC runs
// `thread_local` destructors in the right order, and has no POSIX threads.
//
// Meant for objects of static lifetime (the key is never given back).

#ifdef _MSC_VER
#include <utility>
#else
#include <pthread.h>
#endif

namespace belnox {

template <class T>
class PerThread {
public:
#ifdef _MSC_VER
    T& get() {
        Holder& h = mine();
        if (!h.value) h.value = new T();
        return *h.value;
    }
    T* find() { return mine().value; }

private:
    struct Holder {
        T* value = nullptr;
        ~Holder() { delete std::exchange(value, nullptr); }
    };
    static Holder& mine() {
        thread_local Holder holder;
        return holder;
    }
#else
    PerThread() { pthread_key_create(&key_, &PerThread::destroy); }
    PerThread(const PerThread&) = delete;
    PerThread& operator=(const PerThread&) = delete;

    T& get() {
        if (T* value = find()) return *value;
        auto* value = new T();
        pthread_setspecific(key_, value);
        return *value;
    }
    // This thread's T, or nullptr when it has none yet or it is already destroyed (while the
    // thread ends, the value is gone before its destructor runs).
    T* find() { return static_cast<T*>(pthread_getspecific(key_)); }

private:
    static void destroy(void* value) { delete static_cast<T*>(value); }
    pthread_key_t key_{};
#endif
};

}  // namespace belnox
