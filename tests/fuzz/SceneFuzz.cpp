// The scene parser and generator on any input. An input that is not JSON is
// dropped; so is one with a string that, taken as a path, could lead out of
// the target's own folder (absolute, or with a ".." component), before
// parsing. Files named in a scene are read from that folder, which holds a
// small text file and a small WAV file (hello.txt, tone.wav) and nothing else,
// no link and no device. A scene that parses and builds gives its first
// samples (at most kMaxSamples) and its truth. The parser and the generator
// may refuse a scene only with std::invalid_argument.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "Scene.h"

namespace {

constexpr uint64_t kMaxSamples = 20000;
constexpr uint32_t kBlock = 4096;

// Whether a string of the scene, read as a path, could lead out of the
// folder: an absolute path or one with a ".." component.
bool leadsOut(const nlohmann::json& value)
{
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (!text.empty() && text[0] == '/')
            return true;
        for (size_t start = 0; start <= text.size();) {
            const size_t end = std::min(text.find('/', start), text.size());
            if (text.compare(start, end - start, "..") == 0)
                return true;
            start = end + 1;
        }
        return false;
    }
    if (value.is_structured())
        for (const nlohmann::json& element : value)
            if (leadsOut(element))
                return true;
    return false;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
        fuzz::fail("cannot write " + path);
}

void appendLittleEndian(std::vector<unsigned char>& bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A mono 16-bit WAV file of 800 samples at 8000 samples/s: a rising saw tooth.
std::vector<unsigned char> smallWav()
{
    constexpr uint32_t kSamples = 800, kRate = 8000;
    std::vector<unsigned char> wav = {'R', 'I', 'F', 'F'};
    appendLittleEndian(wav, 36 + 2 * kSamples, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    appendLittleEndian(wav, 16, 4);
    appendLittleEndian(wav, 1, 2); // PCM
    appendLittleEndian(wav, 1, 2); // mono
    appendLittleEndian(wav, kRate, 4);
    appendLittleEndian(wav, 2 * kRate, 4);
    appendLittleEndian(wav, 2, 2);
    appendLittleEndian(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    appendLittleEndian(wav, 2 * kSamples, 4);
    for (uint32_t i = 0; i < kSamples; ++i)
        appendLittleEndian(wav, (i * 80) & 0xFFFF, 2);
    return wav;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceServices();
    const std::string& folder = fuzz::tempFolder().path();
    const std::string text = "A file sent as AX.25 segments.\n";
    writeFile(folder + "/hello.txt", std::vector<unsigned char>(text.begin(), text.end()));
    writeFile(folder + "/tone.wav", smallWav());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const nlohmann::json json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded() || leadsOut(json)) {
        fuzz::note(json.is_discarded() ? "not JSON" : "a path could lead out of the folder");
        return 0;
    }
    try {
        const gen::Scene scene = gen::Scene::fromJson(json, fuzz::tempFolder().path());
        gen::SceneGenerator generator(scene);
        std::vector<Complex<float>> block(kBlock);
        uint64_t made = 0;
        while (!generator.done() && made < kMaxSamples) {
            const uint64_t left = generator.totalSamples() - generator.position();
            const auto n = static_cast<uint32_t>(std::min<uint64_t>({left, kBlock, kMaxSamples - made}));
            generator.generate(block.data(), n);
            made += n;
        }
        (void)generator.truth();
    } catch (const std::invalid_argument& e) {
        fuzz::note(std::string("refused: ") + e.what());
    }
    return 0;
}
