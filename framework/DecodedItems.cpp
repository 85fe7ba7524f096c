#include "DecodedItems.h"

std::atomic<DecodedItemFunc> decodedItemFunc{nullptr};

void reportDecodedItem(const DecodedItem& item)
{
    if (DecodedItemFunc f = decodedItemFunc.load())
        f(item);
}

std::string airText(const unsigned char* data, size_t size)
{
    std::string text;
    text.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

std::string hexText(const unsigned char* data, size_t size)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 * size, '0');
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 15];
    }
    return text;
}
