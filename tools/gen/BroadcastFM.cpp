#include "BroadcastFM.h"

#include "Limits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <utility>

namespace gen {

namespace {

constexpr double kPilotHz = 19000.0;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The pre-emphasis's second pole: (1 + sτ)/(1 + s/(2π·100 kHz)) keeps the
// bilinear filter stable and within about 1 % of 1 + sτ up to 15 kHz.
constexpr double kEmphasisPoleHz = 100000.0;

// e^{j2πk/kTableSize} for the carrier, interpolated linearly (error < 3e-7).
constexpr int kTableBits = 12;
constexpr uint32_t kTableSize = 1u << kTableBits;

const std::array<Complex<float>, kTableSize + 1>& phasorTable()
{
    static const auto table = [] {
        std::array<Complex<float>, kTableSize + 1> t{};
        for (uint32_t k = 0; k <= kTableSize; ++k) {
            const double a = kTwoPi * k / kTableSize;
            t[k] = Complex<float>(std::cos(a), std::sin(a));
        }
        return t;
    }();
    return table;
}

[[noreturn]] void fail(const std::string& field, const std::string& why)
{
    throw std::invalid_argument(field + ": " + why);
}

double number(const nlohmann::json& obj, const char* field, double fallback)
{
    if (!obj.contains(field))
        return fallback;
    if (!obj[field].is_number())
        fail(field, "must be a number");
    return obj[field].get<double>();
}

// `at`: the path of obj within the signal's object, for the messages.
bool flag(const nlohmann::json& obj, const char* field, bool fallback, const std::string& at = {})
{
    if (!obj.contains(field))
        return fallback;
    if (obj[field].is_boolean())
        return obj[field].get<bool>();
    if (obj[field].is_number_integer() && (obj[field] == 0 || obj[field] == 1))
        return obj[field] == 1;
    fail(limits::fieldPath(at, field), "must be true or false");
}

unsigned integer(const nlohmann::json& obj, const char* field, unsigned fallback, unsigned max,
                 const std::string& at = {})
{
    if (!obj.contains(field))
        return fallback;
    const nlohmann::json& v = obj[field];
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > max)
        fail(limits::fieldPath(at, field), "must be an integer 0.." + std::to_string(max));
    return static_cast<unsigned>(v.get<int64_t>());
}

// A 16-bit word written as a number or as a string such as "0x54A8".
uint16_t word(const nlohmann::json& v, const std::string& field)
{
    int64_t value = -1;
    if (v.is_number_integer()) {
        value = v.get<int64_t>();
    } else if (v.is_string()) {
        const std::string s = v.get<std::string>();
        size_t used = 0;
        try {
            value = std::stoll(s, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != s.size() || s.empty())
            value = -1;
    }
    if (value < 0 || value > 0xFFFF)
        fail(field, "must be a 16-bit number");
    return static_cast<uint16_t>(value);
}

rds::ClockTime parseClock(const nlohmann::json& c)
{
    if (!c.is_object())
        fail("rds.clock", "must be an object");
    rds::ClockTime t;
    if (c.contains("utc")) {
        static constexpr std::string_view kKeys[] = {"utc", "offset_half_hours"};
        limits::checkKeys(c, "rds.clock", {kKeys});
        if (!c["utc"].is_string())
            fail("rds.clock.utc", "must be a string YYYY-MM-DDTHH:MM");
        const std::string s = c["utc"].get<std::string>();
        int y = 0, mo = 0, d = 0, h = 0, mi = 0;
        if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d", &y, &mo, &d, &h, &mi) != 5 ||
            y < 1901 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59)
            fail("rds.clock.utc", "must be YYYY-MM-DDTHH:MM (1901..2099)");
        t.mjd = rds::modifiedJulianDay(y, mo, d);
        t.hour = static_cast<unsigned>(h);
        t.minute = static_cast<unsigned>(mi);
    } else {
        static constexpr std::string_view kKeys[] = {"mjd", "hour", "minute", "offset_half_hours"};
        limits::checkKeys(c, "rds.clock", {kKeys});
        t.mjd = integer(c, "mjd", 0, 0x1FFFF, "rds.clock");
        if (!c.contains("mjd"))
            fail("rds.clock.mjd", "or rds.clock.utc is required");
        t.hour = integer(c, "hour", 0, 23, "rds.clock");
        t.minute = integer(c, "minute", 0, 59, "rds.clock");
    }
    if (c.contains("offset_half_hours")) {
        const nlohmann::json& o = c["offset_half_hours"];
        if (!o.is_number_integer() || std::abs(o.get<int64_t>()) > 31)
            fail("rds.clock.offset_half_hours", "must be an integer -31..31");
        t.offsetHalfHours = o.get<int>();
    }
    return t;
}

nlohmann::json clockJson(const rds::ClockTime& t)
{
    return {{"mjd", t.mjd},
            {"hour", t.hour},
            {"minute", t.minute},
            {"offset_half_hours", t.offsetHalfHours}};
}

// Reads the "rds" object; fills `truth` with what the receiver should show.
rds::Station parseStation(const nlohmann::json& r, nlohmann::json& truth)
{
    if (!r.is_object())
        fail("rds", "must be an object");
    static constexpr std::string_view kKeys[] = {"pi", "pty", "tp", "ta", "ms", "di", "ps", "af", "radiotext",
                                                 "rt_ab", "rt_version", "clock", "groups", "sequence"};
    limits::checkKeys(r, "rds", {kKeys});
    rds::Station s;
    if (!r.contains("pi"))
        fail("rds.pi", "is required");
    s.programme.pi = word(r["pi"], "rds.pi");
    s.programme.pty = static_cast<uint8_t>(integer(r, "pty", 0, 31, "rds"));
    s.programme.tp = flag(r, "tp", false, "rds");
    s.ta = flag(r, "ta", false, "rds");
    s.music = flag(r, "ms", true, "rds");
    s.di = static_cast<uint8_t>(integer(r, "di", 0, 15, "rds"));
    if (r.contains("ps")) {
        if (!r["ps"].is_string() || r["ps"].get<std::string>().size() > 8)
            fail("rds.ps", "must be a string of at most 8 characters");
        s.ps = r["ps"].get<std::string>();
        s.ps.resize(8, ' ');
    }
    std::vector<double> af;
    if (r.contains("af")) {
        if (!r["af"].is_array())
            fail("rds.af", "must be a list of MHz");
        for (const auto& f : r["af"]) {
            if (!f.is_number())
                fail("rds.af", "must be a list of MHz");
            af.push_back(f.get<double>());
        }
    }
    try {
        s.afCodes = rds::afCodeList(af);
    } catch (const std::invalid_argument& e) {
        fail("rds.af", e.what());
    }
    if (r.contains("radiotext")) {
        if (!r["radiotext"].is_string())
            fail("rds.radiotext", "must be a string");
        s.radiotext = r["radiotext"].get<std::string>();
        if (s.radiotext->size() > 64)
            fail("rds.radiotext", "must be at most 64 characters");
    }
    s.rtAbFlag = integer(r, "rt_ab", 0, 1, "rds") == 1;
    if (r.contains("rt_version")) {
        const nlohmann::json& v = r["rt_version"];
        if (v != "A" && v != "B")
            fail("rds.rt_version", "must be \"A\" or \"B\"");
        s.rtVersionB = v == "B";
        if (s.rtVersionB && s.radiotext && s.radiotext->size() > 32)
            fail("rds.radiotext", "must be at most 32 characters for version B");
    }
    if (r.contains("clock"))
        s.clock = parseClock(r["clock"]);
    if (r.contains("groups")) {
        if (!r["groups"].is_array())
            fail("rds.groups", "must be a list of [w1, w2, w3, w4]");
        for (const auto& g : r["groups"]) {
            if (!g.is_array() || g.size() != 4)
                fail("rds.groups", "must be a list of [w1, w2, w3, w4]");
            s.raw.push_back({word(g[0], "rds.groups"), word(g[1], "rds.groups"),
                             word(g[2], "rds.groups"), word(g[3], "rds.groups")});
        }
    }
    if (r.contains("sequence")) {
        if (!r["sequence"].is_array() || r["sequence"].empty())
            fail("rds.sequence", "must be a non-empty list of group types");
        for (const auto& t : r["sequence"]) {
            if (!t.is_string())
                fail("rds.sequence", "must be a list of group types");
            s.sequence.push_back(t.get<std::string>());
        }
    }

    truth = {{"pi", s.programme.pi}, {"pty", s.programme.pty}, {"ps", s.ps}, {"af", af}};
    truth["radiotext"] = s.radiotext ? nlohmann::json(*s.radiotext) : nlohmann::json(nullptr);
    truth["clock"] = s.clock ? clockJson(*s.clock) : nlohmann::json(nullptr);
    return s;
}

AudioSource audio(const nlohmann::json& fields, const char* field, double tone, double rate)
{
    const nlohmann::json a = fields.contains(field)
                                 ? fields[field]
                                 : nlohmann::json{{"tone", tone}, {"amplitude", 0.5}};
    return AudioSource::fromJson(a, rate, field);
}

} // namespace

float BroadcastFM::PreEmphasis::step(float x)
{
    const float y = b0 * x + b1 * x1 - a1 * y1;
    x1 = x;
    y1 = y;
    return y;
}

BroadcastFM::BroadcastFM(const nlohmann::json& fields, const SignalContext& context)
    : m_sampleRate(context.sampleRate),
      m_deviation(number(fields, "deviation", 75000.0)),
      m_pilot(number(fields, "pilot", 0.09)),
      m_rdsLevel(0.0),
      m_stereo(flag(fields, "stereo", true)),
      m_audioGain(1.0f),
      m_left(audio(fields, "left", 1000.0, context.sampleRate)),
      m_right(audio(fields, "right", 400.0, context.sampleRate)),
      m_phaseScale(0.0f), m_start(context.start)
{
    // The carrier's phase step, deviation / rate of a cycle, is an int32 of
    // 2^-32 cycles: it stays clear of ±2^31 below 0.45 of the rate.
    limits::checkRange("deviation", m_deviation, 1.0, limits::kMaxWfmDeviation, "1..200000 Hz");
    if (m_deviation >= 0.45 * m_sampleRate)
        fail("deviation", "must be below 0.45 of the sample rate");
    if (m_pilot < 0.0 || m_pilot > 0.2)
        fail("pilot", "must be 0..0.2");
    if (fields.contains("rds")) {
        m_rdsLevel = number(fields, "rds_level", 0.04);
        if (m_rdsLevel < 0.0 || m_rdsLevel > 0.2)
            fail("rds_level", "must be 0..0.2");
    }
    const double tauUs = number(fields, "preemphasis_us", 75.0);
    if (tauUs != 0.0 && tauUs != 50.0 && tauUs != 75.0)
        fail("preemphasis_us", "must be 75, 50 or 0");

    if (!m_stereo)
        m_pilot = 0.0;
    m_audioGain = static_cast<float>(1.0 - m_pilot - m_rdsLevel);

    if (tauUs > 0.0) {
        // Bilinear transform of (1 + sτ)/(1 + sτ2), s = 2fs(1 - z^-1)/(1 + z^-1).
        const double k = 2.0 * m_sampleRate;
        const double tau = tauUs * 1e-6;
        const double tau2 = 1.0 / (kTwoPi * kEmphasisPoleHz);
        const double d0 = 1.0 + tau2 * k;
        PreEmphasis e;
        e.b0 = static_cast<float>((1.0 + tau * k) / d0);
        e.b1 = static_cast<float>((1.0 - tau * k) / d0);
        e.a1 = static_cast<float>((1.0 - tau2 * k) / d0);
        m_emphLeft = e;
        m_emphRight = e;
    }

    const double pilotHz = kPilotHz * (1.0 + context.clockErrorPpm * 1e-6);
    m_wc = std::cos(kTwoPi * pilotHz / m_sampleRate);
    m_ws = std::sin(kTwoPi * pilotHz / m_sampleRate);
    m_phaseScale = static_cast<float>(m_deviation / m_sampleRate * 4294967296.0);

    if (fields.contains("rds")) {
        rds::Station station = parseStation(fields["rds"], m_rdsTruth);
        try {
            m_sequencer.emplace(std::move(station));
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(std::string("rds.") + e.what());
        }
        m_bitRate = pilotHz / 16.0;
        m_rds = std::make_unique<rds::BiphaseModulator>(m_bitRate, m_sampleRate,
                                                        [this] { return nextRdsBit(); });
    }
    phasorTable();
    m_leftBuf.assign(kBlock, 0.0f);
    m_rightBuf.assign(kBlock, 0.0f);
    m_rdsBuf.assign(kBlock, 0.0f);
    m_mBuf.assign(kBlock, 0.0f);
}

uint8_t BroadcastFM::nextRdsBit()
{
    if (m_groupBitPos == m_groupBits.size()) {
        const rds::Group g = m_sequencer->next(static_cast<double>(m_bitsSent) / m_bitRate);
        m_groupsSent.push_back(g);
        m_groupBits.clear();
        rds::appendGroupBits(g, m_groupBits);
        m_groupBitPos = 0;
    }
    ++m_bitsSent;
    return m_groupBits[m_groupBitPos++];
}

void BroadcastFM::multiplexBlock(float* out, uint32_t count)
{
    m_left.fill(m_leftBuf.data(), count);
    m_right.fill(m_rightBuf.data(), count);
    if (m_rds)
        m_rds->generate(m_rdsBuf.data(), count);

    const auto pilot = static_cast<float>(m_pilot);
    const auto rdsLevel = static_cast<float>(m_rdsLevel);
    const float stereo = m_stereo ? 1.0f : 0.0f;
    for (uint32_t i = 0; i < count; ++i) {
        const auto s1 = static_cast<float>(m_ps);
        const auto c1 = static_cast<float>(m_pc);
        const double pc = m_pc * m_wc - m_ps * m_ws;
        m_ps = m_ps * m_wc + m_pc * m_ws;
        m_pc = pc;

        const float l = std::clamp(m_emphLeft.step(m_leftBuf[i]), -1.0f, 1.0f);
        const float r = std::clamp(m_emphRight.step(m_rightBuf[i]), -1.0f, 1.0f);
        const float sin2 = 2.0f * s1 * c1;
        const float cos3 = c1 * (4.0f * c1 * c1 - 3.0f);
        out[i] = m_audioGain * 0.5f * ((l + r) + stereo * (l - r) * sin2) + pilot * s1 +
                 rdsLevel * m_rdsBuf[i] * cos3;
    }
    const double g = 1.0 / std::sqrt(m_pc * m_pc + m_ps * m_ps);
    m_pc *= g;
    m_ps *= g;
}

void BroadcastFM::generateMultiplex(float* out, uint32_t count)
{
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(kBlock, count - done);
        multiplexBlock(out + done, n);
        done += n;
    }
}

void BroadcastFM::generate(Complex<float>* out, uint32_t count)
{
    const auto& table = phasorTable();
    constexpr int shift = 32 - kTableBits;
    constexpr float fracScale = 1.0f / static_cast<float>(1u << shift);
    for (uint32_t done = 0; done < count;) {
        const uint32_t n = std::min(kBlock, count - done);
        multiplexBlock(m_mBuf.data(), n);
        Complex<float>* o = out + done;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t k = m_phase >> shift;
            const float f = static_cast<float>(m_phase & ((1u << shift) - 1u)) * fracScale;
            const Complex<float>& a = table[k];
            const Complex<float>& b = table[k + 1];
            o[i] = Complex<float>(a.re + f * (b.re - a.re), a.im + f * (b.im - a.im));
            // Truncation is off by under 2^-32 cycle per sample: far below a hertz.
            m_phase += static_cast<uint32_t>(static_cast<int32_t>(m_mBuf[i] * m_phaseScale));
        }
        done += n;
    }
}

nlohmann::json BroadcastFM::truth() const
{
    nlohmann::json t = {{"stereo", m_stereo}, {"pilot", m_pilot}, {"deviation", m_deviation}};
    if (m_rds) {
        nlohmann::json r = m_rdsTruth;
        r["groups"] = nlohmann::json::array();
        r["group_ends"] = nlohmann::json::array();
        for (size_t i = 0; i < m_groupsSent.size(); ++i) {
            const rds::Group& g = m_groupsSent[i];
            r["groups"].push_back({g[0], g[1], g[2], g[3]});
            // The groups follow each other without gaps from the first bit at time 0.
            const double bits = static_cast<double>(rds::kBitsPerGroup) * static_cast<double>(i + 1);
            r["group_ends"].push_back(m_start + bits / m_bitRate);
        }
        t["rds"] = r;
    }
    return t;
}

std::unique_ptr<Signal> makeBroadcastFM(const nlohmann::json& fields, const SignalContext& context)
{
    static constexpr std::string_view kKeys[] = {"deviation", "pilot", "rds_level", "preemphasis_us",
                                                 "stereo", "left", "right", "rds"};
    limits::checkKeys(fields, "", {kSignalKeys, kKeys});
    return std::make_unique<BroadcastFM>(fields, context);
}

} // namespace gen
