#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include "DecodeMode.h"

// One stored station: where to tune and how to decode it. The AX.25 fields
// are optional; a bookmark without them leaves the AX.25 settings alone.
struct Bookmark {
    QString name;
    uint32_t tuningFrequency = 0; // Hz
    uint32_t centerFrequency = 0; // Hz
    EnumDecodeMode decodeMode = None;
    std::optional<uint32_t> ax25BitRate;
    std::optional<QString> ax25Modulation; // "2FSK" or "BPSK"

    bool operator==(const Bookmark&) const = default;
};

// The bookmark text: one bookmark a line (lines separated by a line feed), fields
// "key=value" separated by "|", keys name, tuningFrequency, centerFrequency,
// decodeMode (None, WFM, NFM, Paging, AX25), ax25BitRate, ax25Modulation.
// Unknown keys are ignored; a line without a tuning frequency is skipped.
std::vector<Bookmark> parseBookmarks(const QString& text);
QString formatBookmarks(const std::vector<Bookmark>& bookmarks);

// The list a first run starts with.
extern const char* const kDefaultBookmarks;

// The text a decode mode has in a bookmark line ("WFM"), and back (nothing when unknown).
QString decodeModeName(EnumDecodeMode mode);
std::optional<EnumDecodeMode> decodeModeFromName(const QString& name);
