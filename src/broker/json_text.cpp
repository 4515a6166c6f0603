#include "broker/json_text.hpp"

#include "common/per_thread.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace belnox::broker {

namespace {

using Json = nlohmann::ordered_json;

// A reader of the plain part of JSON: strings of printable ASCII with the short escapes,
// whole numbers of up to 18 digits, true, false, null, objects and lists. It gives up on
// anything else (\u escapes, bytes outside ASCII, fractions and exponents, a byte order
// mark, deep nesting) and on every error, leaving both to nlohmann's parser. Where it
// reads, it builds what nlohmann builds: a non-negative whole number is unsigned, a
// negative one signed, and a repeated key keeps its first place with the last value.
class PlainReader {
public:
    explicit PlainReader(std::string_view text) : p_(text.data()), end_(p_ + text.size()) {}

    bool document(Json& out) {
        skip_blanks();
        if (!value(out, 0)) return false;
        skip_blanks();
        return p_ == end_;
    }

private:
    static constexpr int MAX_DEPTH = 64;
    static constexpr int MAX_DIGITS = 18;  // always fits in 64 bits

    void skip_blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool value(Json& out, int depth) {
        if (p_ == end_) return false;
        switch (*p_) {
            case '{':
                return object(out, depth + 1);
            case '[':
                return list(out, depth + 1);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            case 't':
                return word("true", out, Json(true));
            case 'f':
                return word("false", out, Json(false));
            case 'n':
                return word("null", out, Json(nullptr));
            default:
                return number(out);
        }
    }

    bool word(std::string_view w, Json& out, Json v) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
            return false;
        p_ += w.size();
        out = std::move(v);
        return true;
    }

    bool number(Json& out) {
        const bool negative = p_ != end_ && *p_ == '-';
        if (negative) ++p_;
        const char* first = p_;
        std::uint64_t v = 0;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9')
            v = v * 10 + static_cast<unsigned>(*p_++ - '0');
        const auto digits = p_ - first;
        if (digits == 0 || digits > MAX_DIGITS || (*first == '0' && digits > 1)) return false;
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        if (negative)
            out = static_cast<std::int64_t>(-static_cast<std::int64_t>(v));
        else
            out = v;
        return true;
    }

    // At the opening quote; leaves p_ after the closing one.
    bool string(std::string& out) {
        ++p_;
        out.reserve(raw_length());
        for (;;) {
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(run, p_);
            if (p_ == end_) return false;
            const char c = *p_++;
            if (c == '"') return true;
            if (c != '\\' || p_ == end_) return false;
            switch (*p_++) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                default:
                    return false;  // \u and anything else
            }
        }
    }

    // Bytes from here to the closing quote, escapes included: room enough for the text.
    std::size_t raw_length() const {
        const char* q = p_;
        while (q != end_ && *q != '"') q += *q == '\\' && q + 1 != end_ ? 2 : 1;
        return static_cast<std::size_t>(q - p_);
    }

    bool object(Json& out, int depth) {
        if (depth > MAX_DEPTH) return false;
        ++p_;
        // Members gather in this depth's scratch list, then move into a list of their size:
        // the object's own list, whose keys are const, is never grown and copied.
        auto& members = scratch_[static_cast<std::size_t>(depth)];
        members.clear();
        auto done = [&] {
            out = Json::object();
            auto& kept = out.get_ref<Json::object_t&>();
            kept.reserve(members.size());
            for (auto& [k, v] : members) kept.emplace_back(std::move(k), std::move(v));
            members.clear();
            return true;
        };
        skip_blanks();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return done();
        }
        for (;;) {
            if (p_ == end_ || *p_ != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip_blanks();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skip_blanks();
            Json v;
            if (!value(v, depth)) return false;
            auto it = members.begin();
            while (it != members.end() && it->first != key) ++it;
            if (it != members.end())
                it->second = std::move(v);
            else
                members.emplace_back(std::move(key), std::move(v));
            skip_blanks();
            if (p_ == end_) return false;
            const char c = *p_++;
            if (c == '}') return done();
            if (c != ',') return false;
            skip_blanks();
        }
    }

    bool list(Json& out, int depth) {
        if (depth > MAX_DEPTH) return false;
        ++p_;
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        skip_blanks();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            items.emplace_back();
            if (!value(items.back(), depth)) return false;
            skip_blanks();
            if (p_ == end_) return false;
            const char c = *p_++;
            if (c == ']') return true;
            if (c != ',') return false;
            skip_blanks();
        }
    }

    const char* p_;
    const char* end_;
    // One list of members per depth, kept with its room from one text to the next.
    using Members = std::vector<std::pair<std::string, Json>>;
    using Scratch = std::array<Members, MAX_DEPTH + 1>;
    static PerThread<Scratch> per_thread_;
    Scratch& scratch_ = per_thread_.get();  // this thread's lists, looked up once per text
};

PerThread<PlainReader::Scratch> PlainReader::per_thread_;

}  // namespace

std::optional<Json> parse_plain_json(std::string_view text) {
    Json doc;
    if (!PlainReader(text).document(doc)) return std::nullopt;
    return doc;
}

std::optional<Json> parse_json(std::string_view text) {
    if (auto doc = parse_plain_json(text)) return doc;
    auto doc = Json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

}  // namespace belnox::broker
