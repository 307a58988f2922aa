/*
 * Sorts a file into one of a few kinds from its MIME type and name, and gives each kind its text,
 * symbol and hint. Classification lower-cases both inputs, tries the MIME type and then falls back
 * on the extension. What fits no list ends as `other`, which has the plain document symbol and no
 * hint.
 */
#include "transfer/TransferKind.h"

#include <algorithm>
#include <initializer_list>

#include "l10n/LMText.h"

namespace {

// Changes only ASCII A to Z, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through untouched.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

// The text after the last full stop of the last path component, as the platform's path rule
// reads it: none for a name without one, or one that only begins with it.
std::string_view pathExtension(std::string_view name) {
    while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
    if (const auto slash = name.rfind('/'); slash != name.npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    // "a.tar.gz" gives "gz"; ".pdf" gives nothing, because its only full stop is the first
    // character.
    if (dot == name.npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool isOneOf(const std::string& text, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), text) != options.end();
}

}  // namespace

std::string_view rawValue(TransferKind kind) {
    switch (kind) {
        case TransferKind::image:
            return "image";
        case TransferKind::audio:
            return "audio";
        case TransferKind::video:
            return "video";
        case TransferKind::pdf:
            return "pdf";
        case TransferKind::other:
            break;
    }
    return "other";
}

std::string_view symbol(TransferKind kind) {
    switch (kind) {
        case TransferKind::image:
            return "photo";
        case TransferKind::audio:
            return "music.note";
        case TransferKind::video:
            return "play.rectangle";
        case TransferKind::pdf:
            return "doc.richtext";
        case TransferKind::other:
            break;
    }
    return "doc";
}

std::string actionHint(TransferKind kind) {
    switch (kind) {
        case TransferKind::image:
        case TransferKind::pdf:
            return LMText("轻点预览");
        case TransferKind::audio:
        case TransferKind::video:
            return LMText("轻点播放");
        case TransferKind::other:
            break;
    }
    return "";
}

namespace TransferKinds {

TransferKind of(std::string_view mime, std::string_view name) {
    const std::string type = lowered(mime);
    const std::string ext = lowered(pathExtension(name));
    // A listed MIME type outranks the name: "image/png" with "a.pdf" is an image. A type with
    // parameters after it equals no entry, so the extension decides.
    if (isOneOf(type, {"image/jpeg", "image/jpg", "image/png"})) return TransferKind::image;
    if (isOneOf(type, {"audio/mpeg", "audio/mp3", "audio/mp4", "audio/x-m4a"})) return TransferKind::audio;
    if (isOneOf(type, {"video/mp4", "video/quicktime"})) return TransferKind::video;
    if (type == "application/pdf") return TransferKind::pdf;
    // Also the path for callers that pass an empty MIME type and have only a name to go by.
    if (isOneOf(ext, {"jpg", "jpeg", "png"})) return TransferKind::image;
    if (isOneOf(ext, {"mp3", "m4a"})) return TransferKind::audio;
    if (isOneOf(ext, {"mp4", "mov"})) return TransferKind::video;
    if (ext == "pdf") return TransferKind::pdf;
    return TransferKind::other;
}

}  // namespace TransferKinds
