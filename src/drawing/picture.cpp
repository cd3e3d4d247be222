/*
 * Makes data URLs from image bytes and tracks which given artwork a rendering uses, so each image
 * is embedded once. ArtworkUse indexes the artwork by name. open writes either a use element
 * pointing at a kIdPrefix id or a plain image reference for names it lacks, and records each first
 * use. write_definitions is called after all opens and emits one symbol per recorded image under
 * that same id.
 */
#include "drawing/picture.h"

namespace tavlora::drawing {

namespace {

bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

std::string_view image_type(std::string_view bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
    if (starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return "image/svg+xml";
}

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each 3 bytes give 4 characters. A tail of 1 byte gives 2 characters and "==", and a tail of 2
// bytes gives 3 characters and "=", so 4 bytes give 8 characters.
void append_base64(std::string& out, std::string_view bytes) {
    const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kBase64[(v >> shift) & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest == 0) return;
    const uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kBase64[(v >> 18) & 63]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kBase64[(v >> 6) & 63] : '=');
    out.push_back('=');
}

constexpr std::string_view kIdPrefix = "art-";

}  // namespace

std::string data_url(std::string_view bytes) {
    const std::string_view type = image_type(bytes);
    std::string url;
    // 5 for "data:", 8 for ";base64," and the padded base64 length: 10 bytes give (10 + 2) / 3 × 4
    // = 16.
    url.reserve(5 + type.size() + 8 + (bytes.size() + 2) / 3 * 4);
    url.append("data:");
    url.append(type);
    url.append(";base64,");
    append_base64(url, bytes);
    return url;
}

// The names and URLs are views into `artwork`, which must outlive this object, so no temporary
// Artwork is accepted.
ArtworkUse::ArtworkUse(const Artwork& artwork) {
    for (const auto& [name, url] : artwork) {
        slot_.emplace(name, names_.size());
        names_.push_back(name);
        urls_.push_back(url);
    }
    used_.assign(names_.size(), 0);
}

void ArtworkUse::open(svg::Writer& out, std::string_view name, std::string_view head, std::string_view tail) {
    const auto it = slot_.find(name);
    if (it == slot_.end()) {
        svg::open(out, "image");
        svg::attr_begin(out, "href");
        out.append(head);
        out.append(name);
        out.append(tail);
        svg::attr_end(out);
        return;
    }
    // The flag keeps order_ free of duplicates, so each image is defined once however often it is
    // shown.
    if (!used_[it->second]) {
        used_[it->second] = 1;
        order_.push_back(it->second);
    }
    svg::open(out, "use");
    svg::attr_begin(out, "href");
    out.push_back('#');
    out.append(kIdPrefix);
    svg::escape_xml(out, name);
    svg::attr_end(out);
}

void ArtworkUse::write_definitions(svg::Writer& out) const {
    if (order_.empty()) return;
    out.append("<defs>");
    for (const size_t k : order_) {
        // Without a view box the symbol takes the size that each use gives it, and the image
        // fills it as an image element of that size would.
        svg::open(out, "symbol");
        svg::attr_begin(out, "id");
        out.append(kIdPrefix);
        svg::escape_xml(out, names_[k]);
        svg::attr_end(out);
        svg::close_start(out);
        svg::open(out, "image");
        svg::attr_esc(out, "href", urls_[k]);
        svg::attr(out, "width", "100%");
        svg::attr(out, "height", "100%");
        svg::close_empty(out);
        svg::end(out, "symbol");
    }
    svg::end(out, "defs");
}

// Counts every entry, used or not, so the bound holds before any open call. It allows 80 bytes of
// markup per image plus its name and URL at six bytes a character, and 16 for the defs tags.
double ArtworkUse::definitions_bound() const {
    // Escaping makes a character at most six bytes long.
    double total = 16;
    for (size_t k = 0; k < names_.size(); ++k) {
        total += 80 + 6 * static_cast<double>(names_[k].size() + urls_[k].size());
    }
    return total;
}

}  // namespace tavlora::drawing
