#pragma once

#include <mutex>

// The newest living object of type T, for entry points that carry no context
// (plain function pointers that the receiver calls on its own threads). The
// mutex is held while a forwarded call runs and while an object withdraws, so
// no call reaches an object that is being destroyed.
template <class T>
class NewestInstance {
public:
    static void enter(T* object)
    {
        std::lock_guard lock(mutex());
        s_newest = object;
    }

    // Withdraws object if it is still the newest.
    static void leave(T* object)
    {
        std::lock_guard lock(mutex());
        if (s_newest == object)
            s_newest = nullptr;
    }

    // Calls f with the newest object, if there is one.
    template <class F>
    static void with(F&& f)
    {
        std::lock_guard lock(mutex());
        if (s_newest)
            f(*s_newest);
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static inline T* s_newest = nullptr; // guarded by mutex()
};
