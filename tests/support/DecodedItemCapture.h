#pragma once

// Records the decoded items (DecodedItems.h) reported while it lives: it
// installs a listener that keeps a copy of every item and uninstalls it when
// it goes. One at a time; the items are kept in one store for the process.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "DecodedItems.h"

class DecodedItemCapture {
public:
    DecodedItemCapture()
    {
        std::lock_guard lock(mutex());
        store().clear();
        EXPECT_EQ(decodedItemFunc.exchange(&record), nullptr) << "a listener was installed already";
    }
    ~DecodedItemCapture() { decodedItemFunc.store(nullptr); }
    DecodedItemCapture(const DecodedItemCapture&) = delete;
    DecodedItemCapture& operator=(const DecodedItemCapture&) = delete;

    std::vector<DecodedItem> items() const
    {
        std::lock_guard lock(mutex());
        return store();
    }

    // The items whose "type" is type, in order.
    std::vector<DecodedItem> ofType(const std::string& type) const
    {
        std::vector<DecodedItem> found;
        for (const DecodedItem& item : items())
            if (item.value("type", "") == type)
                found.push_back(item);
        return found;
    }

    size_t size() const
    {
        std::lock_guard lock(mutex());
        return store().size();
    }

    void clear()
    {
        std::lock_guard lock(mutex());
        store().clear();
    }

private:
    static void record(const DecodedItem& item)
    {
        std::lock_guard lock(mutex());
        store().push_back(item);
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<DecodedItem>& store()
    {
        static std::vector<DecodedItem> s;
        return s;
    }
};

// The item without its "time", as one line of JSON: what a test compares
// when the time is checked apart or not at all.
inline std::string withoutTime(DecodedItem item)
{
    item.erase("time");
    return item.dump();
}
