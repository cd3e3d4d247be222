#include "readers/chart_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/checked.h"
#include "core/assemble.h"
#include "core/note_kind.h"
#include "text/decimal.h"
#include "text/json.h"
#include "text/number_text.h"

namespace tavlora {

namespace {

using chart_json_detail::Ordered;
using chart_json_detail::sort_by_ticks_and_id;

constexpr int64_t kTicksPerBeat = 480;
constexpr Fraction kDefaultBeats = Fraction::from_int(4);

// ---- Readings of one value; containers and null read as absent ----

std::optional<int64_t> get_int(const json::Scalar& v) {
    if (v.kind == json::Kind::U64 || v.kind == json::Kind::I64) return v.to_i64();
    if (v.kind == json::Kind::String) return decimal::parse_i64(v.string);
    return std::nullopt;
}

bool get_flag(const json::Scalar& v) {
    switch (v.kind) {
        case json::Kind::Bool: return v.boolean;
        case json::Kind::U64:
        case json::Kind::I64: {
            std::optional<int64_t> i = v.to_i64();
            return i && *i != 0;
        }
        case json::Kind::String: return v.string == "1" || v.string == "true" || v.string == "True";
        default: return false;
    }
}

// A double as a JSON serializer writes it: the shortest digits that read back to the same
// value, in plain decimal with at least one fractional digit ("2.5", "3.0", "0.001") while
// the decimal point falls within 5 places before the first digit and 16 after it, and in
// scientific form otherwise, without "+" in the exponent ("1e21", "1.5e-7", "1e16").
std::string json_double_text(double x) {
    if (!std::isfinite(x)) return "null";  // a parsed document holds finite numbers only
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    const number_text::ShortestDigits d = number_text::shortest_digits(x);
    std::string out;
    if (d.negative) out += '-';
    const std::string_view digits(d.digits.data(), static_cast<size_t>(d.count));
    const int length = d.count;
    const int point = d.point;  // digits before the decimal point
    const int k = point - length;  // value = digits x 10^k
    if (k >= 0 && point <= 16) {
        out += digits;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, static_cast<size_t>(point));
        out += '.';
        out.append(digits, static_cast<size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

template <typename Integer>
std::string integer_text(Integer v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::optional<std::string> get_text(const json::Scalar& v) {
    switch (v.kind) {
        case json::Kind::String: return std::string(v.string);
        case json::Kind::Bool: return std::string(v.boolean ? "true" : "false");
        case json::Kind::U64: return integer_text(v.u64);
        case json::Kind::I64: return integer_text(v.i64);
        case json::Kind::F64: return json_double_text(v.f64);
        default: return std::nullopt;
    }
}

// "changeValue" as read: a number, a string, or (Null) a value of any other kind.
struct ChangeValue {
    json::Kind kind = json::Kind::Null;
    uint64_t u64 = 0;
    int64_t i64 = 0;
    double f64 = 0.0;
    std::string text;

    static ChangeValue of(const json::Scalar& v) {
        ChangeValue c;
        switch (v.kind) {
            case json::Kind::U64:
            case json::Kind::I64:
            case json::Kind::F64:
                c.kind = v.kind;
                c.u64 = v.u64;
                c.i64 = v.i64;
                c.f64 = v.f64;
                break;
            case json::Kind::String:
                c.kind = v.kind;
                c.text = v.string;
                break;
            default: break;
        }
        return c;
    }
};

// A number or a numeric string as a Fraction: integers within 64 bits exactly, other numbers
// through from_float, strings through parse (which fails on a zero denominator).
std::optional<Fraction> number_fraction(const ChangeValue& v) {
    switch (v.kind) {
        case json::Kind::U64:
            if (v.u64 <= static_cast<uint64_t>(INT64_MAX)) return Fraction::from_int(static_cast<int64_t>(v.u64));
            return Fraction::from_float(static_cast<double>(v.u64));
        case json::Kind::I64: return Fraction::from_int(v.i64);
        case json::Kind::F64: return Fraction::from_float(v.f64);
        case json::Kind::String: return Fraction::parse(v.text);
        default: return std::nullopt;
    }
}

Fraction get_fraction(const ChangeValue& v) { return number_fraction(v).value_or(kDefaultBeats); }

// ---- Time base ----

struct BarEntry {
    Fraction bar;
    Fraction beats;
    int64_t tick;
    std::optional<Fraction> ticks_per_bar;  // 480 x beats, worked out on first use
};

// bar + offset / ticks_per_bar with 64-bit intermediates, or nothing when one of them would
// overflow or the divisor is zero. The canonical form of an exact value is unique, so this
// equals the Fraction arithmetic whenever it answers, and spares most notes the 128-bit
// intermediates of that arithmetic.
std::optional<Fraction> quick_position(const Fraction& bar, int64_t offset, const Fraction& ticks_per_bar) {
    int64_t qn = 0, qd = ticks_per_bar.numerator();
    if (qd == 0 || __builtin_mul_overflow(offset, ticks_per_bar.denominator(), &qn)) return std::nullopt;
    if (qd < 0) {
        if (qd == INT64_MIN || qn == INT64_MIN) return std::nullopt;
        qn = -qn;
        qd = -qd;
    }
    int64_t a = 0, b = 0, n = 0, d = 0;
    if (__builtin_mul_overflow(bar.numerator(), qd, &a) || __builtin_mul_overflow(qn, bar.denominator(), &b) ||
        __builtin_add_overflow(a, b, &n) || __builtin_mul_overflow(bar.denominator(), qd, &d)) {
        return std::nullopt;
    }
    // d > 0, so 1 <= g <= d and both quotients are exact and defined.
    const int64_t g = static_cast<int64_t>(gcd_magnitude(magnitude(n), magnitude(d)));
    return Fraction::from_wide(WideFraction{n / g, d / g});
}

// Entries after the first are added in ascending tick order and equal ticks replace the last
// one, so they ascend strictly; only the first (tick 0) can be out of order, when a change
// lies at negative ticks. The entry for a tick is the last one in table order whose start
// tick is at most that tick, or the first entry when there is none.
class BarTable {
public:
    // start bar + (t - start tick) / (480 x beats), exactly. Notes come in tick order and
    // many share their ticks, so the last answer is kept until the table changes.
    Fraction position(int64_t t) {
        if (last_ && last_->first == t) return last_->second;
        Fraction bar = compute(t);
        last_.emplace(t, bar);
        return bar;
    }

    void change(int64_t t, Fraction beats) {
        Fraction bar = position(t);
        last_.reset();
        if (entries_.back().tick == t) {
            entries_.back() = BarEntry{bar, beats, t, std::nullopt};
        } else {
            entries_.push_back(BarEntry{bar, beats, t, std::nullopt});
        }
    }

private:
    Fraction compute(int64_t t) {
        BarEntry& e = entry_for(t);
        int64_t offset = 0;
        if (!__builtin_sub_overflow(t, e.tick, &offset)) {
            if (!e.ticks_per_bar) e.ticks_per_bar = Fraction::from_int(kTicksPerBeat) * e.beats;
            if (auto quick = quick_position(e.bar, offset, *e.ticks_per_bar)) return *quick;
        }
        // One step at a time, so that a failure names the first step that fails. A zero
        // measure length divides by zero: 0/0 at the change itself, n/0 after it.
        Fraction ticks_from_start = Fraction::from_int(t) - Fraction::from_int(e.tick);
        Fraction ticks_per_bar = Fraction::from_int(kTicksPerBeat) * e.beats;
        Fraction bars_from_start = ticks_from_start / ticks_per_bar;
        return e.bar + bars_from_start;
    }

    BarEntry& entry_for(int64_t t) {
        auto rest = entries_.begin() + 1;
        auto it = std::upper_bound(rest, entries_.end(), t,
                                   [](int64_t tick, const BarEntry& e) { return tick < e.tick; });
        return it != rest ? *(it - 1) : entries_.front();
    }

    std::vector<BarEntry> entries_{BarEntry{Fraction(), kDefaultBeats, 0, std::nullopt}};
    std::optional<std::pair<int64_t, Fraction>> last_;
};

// ---- The document, gathered in one pass ----

// The integer readings of a note object, in little room: a real chart holds thousands of them.
struct NoteRecord {
    enum Int : uint8_t { Id, Ticks, LaneStart, LaneEnd, Type, Category, BaseType, Direction, LineType, Previous, Next, kInts };
    enum Flag : uint8_t { FirstUpper, FirstLower, LastUpper, LastLower, Skip };

    std::optional<int64_t> get(Int f) const {
        return (present >> f & 1u) != 0 ? std::optional<int64_t>(ints[f]) : std::nullopt;
    }
    bool flag(Flag f) const { return (flags >> f & 1u) != 0; }

    void set(Int f, std::optional<int64_t> v) {
        ints[f] = v.value_or(0);
        present = static_cast<uint16_t>(v ? present | 1u << f : present & ~(1u << f));
    }
    void set(Flag f, bool v) { flags = static_cast<uint8_t>(v ? flags | 1u << f : flags & ~(1u << f)); }

    int64_t ints[kInts] = {};
    uint16_t present = 0;
    uint8_t flags = 0;
};

// Whether a key equals a literal; the fixed length lets the compiler compare words inline.
template <size_t N>
bool is(std::string_view key, const char (&literal)[N]) {
    return key.size() == N - 1 && std::memcmp(key.data(), literal, N - 1) == 0;
}

// The key of a note object as a field: an integer reading (0 to kInts - 1), a flag
// (kFlagKey + flag), or -1 for a key the reader does not use.
constexpr int kFlagKey = NoteRecord::kInts;
constexpr int kNoteFields = kFlagKey + 5;

// The keys by field, in the order of the two enumerations.
constexpr std::string_view kNoteKeys[kNoteFields] = {
    "id", "ticks", "laneStart", "laneEnd", "type", "category", "noteBaseType", "direction", "noteLineType",
    "previousConnectionId", "nextConnectionId", "IsConnectedFirst", "isConnectedFirst", "IsConnectedLast",
    "isConnectedLast", "isSkip"};

int note_key(std::string_view key) {
    using R = NoteRecord;
    switch (key.size()) {
        case 2: return is(key, "id") ? R::Id : -1;
        case 4: return is(key, "type") ? R::Type : -1;
        case 5: return is(key, "ticks") ? R::Ticks : -1;
        case 6: return is(key, "isSkip") ? kFlagKey + R::Skip : -1;
        case 7: return is(key, "laneEnd") ? R::LaneEnd : -1;
        case 8: return is(key, "category") ? R::Category : -1;
        case 9: return is(key, "laneStart") ? R::LaneStart : is(key, "direction") ? R::Direction : -1;
        case 12: return is(key, "noteBaseType") ? R::BaseType : is(key, "noteLineType") ? R::LineType : -1;
        case 15:
            return is(key, "IsConnectedLast")   ? kFlagKey + R::LastUpper
                   : is(key, "isConnectedLast") ? kFlagKey + R::LastLower
                                                : -1;
        case 16:
            return is(key, "nextConnectionId")   ? R::Next
                   : is(key, "IsConnectedFirst") ? kFlagKey + R::FirstUpper
                   : is(key, "isConnectedFirst") ? kFlagKey + R::FirstLower
                                                 : -1;
        case 20: return is(key, "previousConnectionId") ? R::Previous : -1;
        default: return -1;
    }
}

struct EventRecord {
    std::optional<int64_t> ticks, id, type;
    ChangeValue change;
};

// Records in blocks of a fixed size. Appending never moves them, and no block is large enough
// for the allocator to map it from the system and give it back on every read, which a
// growing vector of a large chart's records made cost a fifth of the read.
template <typename T>
class Records {
public:
    Records() = default;
    Records(Records&& other) noexcept : blocks_(std::move(other.blocks_)), size_(std::exchange(other.size_, 0)) {}
    Records& operator=(Records&& other) noexcept {
        blocks_ = std::move(other.blocks_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    // A fresh record at the end; pop_back() takes it away again.
    T& emplace_back() {
        if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<T[]>(kBlock));
        T& record = (*this)[size_++];
        record = T{};
        return record;
    }
    void pop_back() { --size_; }
    T& operator[](size_t i) { return blocks_[i / kBlock][i % kBlock]; }
    const T& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
    size_t size() const { return size_; }
    void clear() {
        blocks_.clear();
        size_ = 0;
    }

private:
    static constexpr size_t kBlock = 256;
    std::vector<std::unique_ptr<T[]>> blocks_;
    size_t size_ = 0;
};

// The two lists of a container. Only the records that can matter are kept, so that a list
// of small elements cannot take many times the memory of its text: a note without an id
// contributes nothing but its count, and of adjacent events that produce nothing (an element
// that is no object counts as one at ticks 0) and share their ticks, one stands for all,
// since placing them all can do nothing more than placing one.
struct Lists {
    Records<EventRecord> events;
    Records<NoteRecord> notes;
    size_t note_elements = 0;
};

bool produces_nothing(const EventRecord& e) { return e.type != 0 && e.type != 3; }

bool worth_keeping(const Records<NoteRecord>& notes) { return notes[notes.size() - 1].get(NoteRecord::Id).has_value(); }

bool worth_keeping(const Records<EventRecord>& events) {
    const size_t n = events.size();
    if (n < 2 || !produces_nothing(events[n - 1]) || !produces_nothing(events[n - 2])) return true;
    return events[n - 1].ticks.value_or(0) != events[n - 2].ticks.value_or(0);
}

// What the reader takes from a document. Of repeated keys the last counts, as a lookup in the
// document's tree would find it, so every key's value replaces what an earlier one gave.
struct ChartDocument {
    bool is_object = false;  // the top level
    Lists root;              // the root's own lists
    Lists chart;             // the lists of "chart"
    bool chart_is_object = false;
    std::optional<std::string> info_title;  // "title" of a "userCustomMusicScoreInfoJson" object
    std::optional<std::string> info_text;   // or the JSON text of that object, read later
    std::optional<std::string> title, difficulty, playlevel, songid;
};

// Reads a whole document through a cursor, keeping what ChartDocument holds and checking
// everything else as it passes. Every method returns false on a syntax fault.
class DocumentReader {
public:
    explicit DocumentReader(std::string_view text) : cursor_(text) {}

    bool read(ChartDocument& doc) {
        json::Scalar top;
        if (!cursor_.value(top)) return false;
        doc.is_object = top.kind == json::Kind::Object;
        if (!doc.is_object) return cursor_.skip(top) && cursor_.finish();
        std::string_view key;
        for (bool first = true; cursor_.next_member(first, key); first = false) {
            if (is(key, "chart")) {
                doc.chart = Lists{};
                json::Scalar v;
                if (!cursor_.value(v)) return false;
                doc.chart_is_object = v.kind == json::Kind::Object;
                if (!(doc.chart_is_object ? container(doc.chart) : cursor_.skip(v))) return false;
            } else if (is(key, "userCustomMusicScoreInfoJson")) {
                if (!info(doc)) return false;
            } else if (is(key, "title")) {
                if (!text(doc.title)) return false;
            } else if (is(key, "musicDifficultyType")) {
                if (!text(doc.difficulty)) return false;
            } else if (is(key, "playLevel")) {
                if (!text(doc.playlevel)) return false;
            } else if (is(key, "musicId")) {
                if (!text(doc.songid)) return false;
            } else if (!list_or_other(key, doc.root)) {
                return false;
            }
        }
        return cursor_.finish();
    }

    // The "title" of an object whose opening brace has just been read.
    bool title_member(std::optional<std::string>& title) {
        std::string_view key;
        for (bool first = true; cursor_.next_member(first, key); first = false) {
            if (!(is(key, "title") ? text(title) : skip_value())) return false;
        }
        return !cursor_.failed();
    }

    json::Cursor& cursor() { return cursor_; }

private:
    bool skip_value() {
        json::Scalar v;
        return cursor_.value(v) && cursor_.skip(v);
    }

    // A value read by get_text; a container reads as absent.
    bool text(std::optional<std::string>& out) {
        json::Scalar v;
        if (!cursor_.value(v)) return false;
        out = get_text(v);
        return cursor_.skip(v);
    }

    bool info(ChartDocument& doc) {
        doc.info_title.reset();
        doc.info_text.reset();
        json::Scalar v;
        if (!cursor_.value(v)) return false;
        if (v.kind == json::Kind::Object) return title_member(doc.info_title);
        if (v.kind == json::Kind::String) doc.info_text = std::string(v.string);
        return cursor_.skip(v);
    }

    // The members of "chart" once its opening brace has been read.
    bool container(Lists& lists) {
        std::string_view key;
        for (bool first = true; cursor_.next_member(first, key); first = false) {
            if (!list_or_other(key, lists)) return false;
        }
        return !cursor_.failed();
    }

    // The value of a member of a container: one of its two lists, or a value to pass over.
    bool list_or_other(std::string_view key, Lists& lists) {
        if (is(key, "NoteList")) {
            lists.notes.clear();
            lists.note_elements = 0;
            return list(lists.notes, &DocumentReader::note, lists.note_elements);
        }
        if (is(key, "MusicScoreEventDataList")) {
            lists.events.clear();
            size_t elements = 0;
            return list(lists.events, &DocumentReader::event, elements);
        }
        return skip_value();
    }

    // The records of an array's elements, whatever their kind, and their count; any other
    // value leaves the list empty.
    template <typename Record>
    bool list(Records<Record>& records, bool (DocumentReader::*element)(Record&), size_t& elements) {
        json::Scalar v;
        if (!cursor_.value(v)) return false;
        if (v.kind != json::Kind::Array) return cursor_.skip(v);
        for (bool first = true; cursor_.next_item(first); first = false) {
            if (!(this->*element)(records.emplace_back())) return false;
            ++elements;
            if (!worth_keeping(records)) records.pop_back();
        }
        return !cursor_.failed();
    }

    bool note(NoteRecord& record) {
        json::Scalar v;
        if (!cursor_.value(v)) return false;
        if (v.kind != json::Kind::Object) return cursor_.skip(v);
        // Note objects mostly write their keys in one order: each key is first guessed as the
        // one that followed the previous key last time.
        int previous = kFirstKey;
        for (bool first = true;; first = false) {
            int field = following_[previous];
            if (field < 0 || !cursor_.next_member_is(first, kNoteKeys[field])) {
                std::string_view key;
                if (!cursor_.next_member(first, key)) break;
                field = note_key(key);
                following_[previous] = field;
            }
            if (!cursor_.value(v) || !cursor_.skip(v)) return false;
            if (field >= kFlagKey) {
                record.set(static_cast<NoteRecord::Flag>(field - kFlagKey), get_flag(v));
            } else if (field >= 0) {
                record.set(static_cast<NoteRecord::Int>(field), get_int(v));
            }
            previous = field >= 0 ? field : kOtherKey;
        }
        return !cursor_.failed();
    }

    bool event(EventRecord& record) {
        json::Scalar v;
        if (!cursor_.value(v)) return false;
        if (v.kind != json::Kind::Object) return cursor_.skip(v);
        std::string_view key;
        for (bool first = true; cursor_.next_member(first, key); first = false) {
            // The key names the field before the value is read: a string value may reuse
            // the cursor's buffer.
            std::optional<int64_t>* field = is(key, "ticks")       ? &record.ticks
                                            : is(key, "id")        ? &record.id
                                            : is(key, "eventType") ? &record.type
                                                                 : nullptr;
            const bool change = is(key, "changeValue");
            if (!cursor_.value(v) || !cursor_.skip(v)) return false;
            if (field != nullptr) *field = get_int(v);
            if (change) record.change = ChangeValue::of(v);
        }
        return !cursor_.failed();
    }

    json::Cursor cursor_;
    // The field whose key followed each field's key (or the start of a note object, or a key
    // the reader does not use) in the last note object, or -1.
    static constexpr int kFirstKey = kNoteFields;
    static constexpr int kOtherKey = kNoteFields + 1;
    std::array<int, kNoteFields + 2> following_ = make_following();

    static constexpr std::array<int, kNoteFields + 2> make_following() {
        std::array<int, kNoteFields + 2> out{};
        for (int& f : out) f = -1;
        return out;
    }
};

// ---- Metadata and events ----

// The title of embedded JSON text, when the text is one well-formed object.
std::optional<std::string> embedded_title(std::string_view text) {
    DocumentReader reader(text);
    json::Scalar top;
    std::optional<std::string> title;
    if (!reader.cursor().value(top) || top.kind != json::Kind::Object) return std::nullopt;
    if (!reader.title_member(title) || !reader.cursor().finish()) return std::nullopt;
    return title;
}

void read_meta(const ChartDocument& doc, Meta& meta) {
    meta.title = doc.info_text ? embedded_title(*doc.info_text) : doc.info_title;
    if (!meta.title) meta.title = doc.title;
    meta.difficulty = doc.difficulty;
    meta.playlevel = doc.playlevel;
    meta.songid = doc.songid;
}

void build_bar_table(const Records<EventRecord>& list, BarTable& table) {
    std::vector<Ordered> order;
    order.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        order.push_back(Ordered{list[i].ticks.value_or(0), list[i].id.value_or(0), static_cast<uint32_t>(i)});
    }
    sort_by_ticks_and_id(order);
    for (const Ordered& entry : order) {
        const EventRecord& element = list[entry.index];
        if (element.type == 3) table.change(entry.ticks, get_fraction(element.change));
    }
}

void read_events(const Records<EventRecord>& list, BarTable& table, Score& score) {
    std::vector<Event> produced;
    for (size_t i = 0; i < list.size(); ++i) {
        const EventRecord& element = list[i];
        Fraction bar = table.position(element.ticks.value_or(0));
        if (element.type == 0) {
            if (std::optional<Fraction> bpm = number_fraction(element.change)) {
                Event e;
                e.bar = bar;
                e.bpm = *bpm;
                produced.push_back(std::move(e));
            }
        } else if (element.type == 3) {
            Event e;
            e.bar = bar;
            e.bar_length = get_fraction(element.change);
            produced.push_back(std::move(e));
        }
    }
    std::stable_sort(produced.begin(), produced.end(),
                     [](const Event& a, const Event& b) { return a.bar < b.bar; });
    for (Event& e : produced) {
        if (!score.events.empty() && score.events.back().bar == e.bar) {
            score.events.back() = overlay(e, score.events.back());
        } else {
            score.events.push_back(std::move(e));
        }
    }
}

// ---- Notes ----

// Low 32 bits of an exact value, as a 64-bit integer cast to 32 bits would give them.
int32_t low_32_bits(i128 v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<u128>(v))); }

class NoteWriter {
public:
    NoteWriter(BarTable& table, std::vector<Note>& notes) : table_(table), notes_(notes) {}

    void standalone(const NoteRecord& n) {
        begin(n);
        switch (n.get(NoteRecord::Category).value_or(-1)) {
            case 0: tap(TapLook::plain); break;
            case 3: tap(TapLook::plain); directional(n); break;
            case 4: tap(TapLook::trace); break;
            case 8: tap(TapLook::trace); directional(n); break;
            default: break;
        }
    }

    void slide_point(const NoteRecord& n, int32_t channel) {
        begin(n);
        const size_t first_record = notes_.size();
        std::optional<int64_t> category = n.get(NoteRecord::Category);
        std::optional<int64_t> base = n.get(NoteRecord::BaseType);

        // The head, by base type; the category decides when the base type is unknown.
        switch (base.value_or(0)) {
            case 1:
            case 2: tap(TapLook::plain); break;
            case 3: tap(TapLook::plain); directional(n); break;
            case 4: tap(TapLook::trace); directional(n); break;
            case 9:
            case 11: tap(TapLook::trace); break;
            case 12: tap(TapLook::hidden); break;
            case 5:
            case 6:
            case 10:
            case 13:
            case 14: break;
            default:
                switch (category.value_or(-1)) {
                    case 0:
                    case 1: tap(TapLook::plain); break;
                    case 3: tap(TapLook::plain); directional(n); break;
                    case 4:
                    case 7: tap(TapLook::trace); break;
                    case 5: tap(TapLook::hidden); break;
                    case 8: tap(TapLook::trace); directional(n); break;
                    default: break;
                }
        }

        // The curve.
        std::optional<int64_t> line = n.get(NoteRecord::LineType);
        if (line == 1) notes_.push_back(make_directional(bar_, lane_, width_, note_code::kCurveIn));
        if (line == 2) notes_.push_back(make_directional(bar_, lane_, width_, note_code::kCurveOut));

        int32_t point_type = note_code::kRelay;
        if (n.flag(NoteRecord::FirstUpper) || n.flag(NoteRecord::FirstLower)) {
            point_type = note_code::kStart;
        } else if (n.flag(NoteRecord::LastUpper) || n.flag(NoteRecord::LastLower)) {
            point_type = note_code::kEnd;
        } else if (category == 13) {
            point_type = note_code::kHiddenRelay;
        }
        if (point_type == note_code::kRelay && n.flag(NoteRecord::Skip)) {
            bool has_tap = std::any_of(notes_.begin() + static_cast<std::ptrdiff_t>(first_record), notes_.end(),
                                       [](const Note& r) { return r.is_tap(); });
            if (!has_tap) tap(TapLook::plain);
        }

        bool guide = category == 9 || category == 10 || category == 11 || base == 10 || base == 13 || base == 14;
        notes_.push_back(make_slide(bar_, lane_, width_, point_type, channel, guide));
    }

private:
    // The values every record of one note object shares.
    void begin(const NoteRecord& n) {
        bar_ = table_.position(n.get(NoteRecord::Ticks).value_or(0));
        const i128 start = n.get(NoteRecord::LaneStart).value_or(0);
        const i128 end = n.get(NoteRecord::LaneEnd).value_or(0);
        // Lanes and widths are 32-bit: the exact values are cut to their low 32 bits, as a
        // cast of a 64-bit integer would, and the width is raised to 1 after that.
        lane_ = low_32_bits(start + 2);
        width_ = std::max<int32_t>(low_32_bits(end - start + 1), 1);
        critical_ = n.get(NoteRecord::Type) == 1;
    }

    void tap(TapLook look) { notes_.push_back(make_tap(bar_, lane_, width_, tap_code(look, critical_))); }

    void directional(const NoteRecord& n) {
        std::optional<int64_t> direction = n.get(NoteRecord::Direction);
        int32_t type = direction == 1   ? note_code::kFlickUpLeft
                       : direction == 2 ? note_code::kFlickUpRight
                                        : note_code::kFlickUp;
        notes_.push_back(make_directional(bar_, lane_, width_, type));
    }

    BarTable& table_;
    std::vector<Note>& notes_;
    Fraction bar_;
    int32_t lane_ = 0;
    int32_t width_ = 1;
    bool critical_ = false;
};

// Per id: the indexed note (the last one in list order with that id), whether the id was
// visited, and the last chain that reached it (chains are numbered from 1). Built by sorting,
// so that no document, however its ids are chosen, makes a lookup slow.
class IdIndex {
public:
    struct Slot {
        int64_t id = 0;
        uint32_t note = 0;
        int32_t chain = 0;
        bool visited = false;
    };

    explicit IdIndex(const Records<NoteRecord>& keys) : slot_of_note_(keys.size(), kNone) {
        std::vector<std::pair<int64_t, uint32_t>> ids;
        ids.reserve(keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            if (std::optional<int64_t> id = keys[i].get(NoteRecord::Id)) ids.emplace_back(*id, static_cast<uint32_t>(i));
        }
        // By id, then list order: each id's last note ends its run.
        if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
        slots_.reserve(ids.size());
        for (const auto& [id, note] : ids) {
            if (slots_.empty() || slots_.back().id != id) slots_.push_back(Slot{id, note, 0, false});
            slots_.back().note = note;
            slot_of_note_[note] = static_cast<uint32_t>(slots_.size() - 1);
        }
    }

    // The slot of a note that has an id.
    Slot& of_note(uint32_t note) { return slots_[slot_of_note_[note]]; }

    Slot* find(int64_t id) {
        auto it = std::lower_bound(slots_.begin(), slots_.end(), id, [](const Slot& s, int64_t v) { return s.id < v; });
        return it != slots_.end() && it->id == id ? &*it : nullptr;
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    std::vector<Slot> slots_;
    std::vector<uint32_t> slot_of_note_;
};

// `elements` counts the list's elements, the notes without an id included.
void read_notes(const Records<NoteRecord>& keys, size_t elements, BarTable& table, Score& score) {
    IdIndex slots(keys);
    std::vector<Ordered> order;
    order.reserve(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        order.push_back(Ordered{keys[i].get(NoteRecord::Ticks).value_or(0), keys[i].get(NoteRecord::Id).value_or(0),
                                static_cast<uint32_t>(i)});
    }
    sort_by_ticks_and_id(order);

    NoteWriter writer(table, score.notes);
    score.notes.reserve(keys.size() * 2);
    int32_t slide_count = 0;
    // Far above any real chart, far below the memory a hostile one could ask for.
    const size_t note_limit = 8 * elements + (size_t{1} << 20);
    for (const Ordered& entry : order) {
        const NoteRecord& n = keys[entry.index];
        std::optional<int64_t> id = n.get(NoteRecord::Id);
        if (!id) continue;
        IdIndex::Slot& slot = slots.of_note(entry.index);
        if (slot.visited) continue;

        std::optional<int64_t> next = n.get(NoteRecord::Next);
        if (n.get(NoteRecord::Previous) == -1 && next && *next != -1) {
            slide_count = checked::add<int32_t>(slide_count, 1);
            const NoteRecord* current = &n;
            IdIndex::Slot* current_slot = &slot;
            // Members are followed by their next ids only; reaching an id twice in one
            // chain ends it, so cycles stop.
            while (current_slot->chain != slide_count) {
                current_slot->chain = slide_count;
                current_slot->visited = true;
                // Chains may share their tails, so a small hostile document can ask for a
                // number of points that grows with the square of its size; a real chart emits
                // each point once, at most five records per note object.
                if (score.notes.size() > note_limit) fail("chart JSON describes too many notes");
                writer.slide_point(*current, slide_count);
                std::optional<int64_t> following = current->get(NoteRecord::Next);
                if (!following || *following == -1) break;
                IdIndex::Slot* next_slot = slots.find(*following);
                if (next_slot == nullptr) break;
                current = &keys[next_slot->note];
                current_slot = next_slot;
            }
        } else {
            slot.visited = true;
            writer.standalone(n);
        }
    }
}

}  // namespace

namespace chart_json_detail {

// A least-significant-digit radix sort over the bytes of the two keys, id first, each made
// unsigned with its sign bit flipped so that byte order is value order. Each pass keeps the
// order of equal bytes, so the whole keeps list order among equal keys. Byte positions in
// which all keys agree are passed over: a chart's ticks and ids take a few passes.
// (Flipping the sign bit changes no difference between keys, so the bits that vary are
// found on the keys as they are.)
void sort_by_ticks_and_id(std::vector<Ordered>& order) {
    if (order.size() < 2) return;
    constexpr int kDigits = 16;
    auto digit = [](const Ordered& o, int d) -> size_t {
        const uint64_t key = static_cast<uint64_t>(d < 8 ? o.id : o.ticks) ^ (uint64_t{1} << 63);
        return static_cast<size_t>(key >> (8 * (d % 8)) & 0xFF);
    };
    // The bits in which some key differs from the first.
    uint64_t id_bits = 0, ticks_bits = 0;
    for (const Ordered& o : order) {
        id_bits |= static_cast<uint64_t>(o.id ^ order[0].id);
        ticks_bits |= static_cast<uint64_t>(o.ticks ^ order[0].ticks);
    }
    auto varies = [&](int d) { return ((d < 8 ? id_bits : ticks_bits) >> (8 * (d % 8)) & 0xFF) != 0; };
    std::vector<std::array<size_t, 256>> counts(kDigits);
    for (int d = 0; d < kDigits; ++d) {
        if (!varies(d)) continue;
        std::array<size_t, 256>& c = counts[static_cast<size_t>(d)];
        c.fill(0);
        for (const Ordered& o : order) ++c[digit(o, d)];
    }
    std::vector<Ordered> buffer(order.size());
    for (int d = 0; d < kDigits; ++d) {
        if (!varies(d)) continue;
        std::array<size_t, 256>& c = counts[static_cast<size_t>(d)];
        size_t start = 0;
        for (size_t& n : c) start += std::exchange(n, start);
        for (const Ordered& o : order) buffer[c[digit(o, d)]++] = o;
        order.swap(buffer);
    }
}

}  // namespace chart_json_detail

std::variant<Score, ScoreJsonError> read_chart_json(std::string_view text) {
    ChartDocument doc;
    DocumentReader reader(text);
    if (!reader.read(doc)) return ScoreJsonError{ScoreJsonError::Kind::Json, reader.cursor().error().text};
    if (!doc.is_object) return ScoreJsonError{ScoreJsonError::Kind::ExpectedObject, "expected a JSON object"};

    // "chart" as an object holds the lists; anything else leaves them to the root.
    Lists lists = std::move(doc.chart_is_object ? doc.chart : doc.root);
    doc.chart = Lists{};
    doc.root = Lists{};

    BarTable table;
    build_bar_table(lists.events, table);

    Score score;
    read_meta(doc, score.meta);
    read_events(lists.events, table, score);
    read_notes(lists.notes, lists.note_elements, table, score);
    lists = Lists{};  // the records are spent before the assembly needs its room
    assemble(score);
    return score;
}

}  // namespace tavlora
