#include "platform/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::plist {

namespace {

using json = nlohmann::json;

struct NodeDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
// Owns a node tree until it is handed to a container (release()) or goes out of scope.
using Node = std::unique_ptr<void, NodeDeleter>;

template <auto Free>
struct CharDeleter {
    void operator()(char* text) const { Free(text); }
};
// Texts that libplist allocates for us, each freed the way that libplist expects.
using XmlText = std::unique_ptr<char, CharDeleter<plist_to_xml_free>>;
using LibText = std::unique_ptr<char, CharDeleter<free>>;

Node toNode(const json& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    switch (value.type()) {
        case json::value_t::object: {
            Node dict(plist_new_dict());
            for (const auto& [key, item] : value.items()) {
                if (key.find('\0') != std::string::npos) return nullptr;
                Node child = toNode(item, depth + 1);
                if (!child) return nullptr;
                plist_dict_set_item(dict.get(), key.c_str(), child.release());
            }
            return dict;
        }
        case json::value_t::array: {
            Node array(plist_new_array());
            for (const auto& item : value) {
                Node child = toNode(item, depth + 1);
                if (!child) return nullptr;
                plist_array_append_item(array.get(), child.release());
            }
            return array;
        }
        case json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (text.find('\0') != std::string::npos) return nullptr;
            return Node(plist_new_string(text.c_str()));
        }
        case json::value_t::boolean:
            return Node(plist_new_bool(value.get<bool>() ? 1 : 0));
        case json::value_t::number_integer: {
            const auto number = value.get<int64_t>();
            if (number < 0) return nullptr;  // this libplist writes integers unsigned only
            return Node(plist_new_uint(static_cast<uint64_t>(number)));
        }
        case json::value_t::number_unsigned:
            return Node(plist_new_uint(value.get<uint64_t>()));
        case json::value_t::number_float:
            return Node(plist_new_real(value.get<double>()));
        case json::value_t::binary: {
            const auto& bytes = value.get_binary();
            return Node(plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        case json::value_t::null:
        case json::value_t::discarded:
            return nullptr;
    }
    return nullptr;
}

std::optional<json> fromNode(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            json object = json::object();
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            std::unique_ptr<void, decltype(&free)> ownedIter(iter, &free);
            for (;;) {
                char* rawKey = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, iter, &rawKey, &item);
                LibText key(rawKey);
                if (!item) break;
                if (!key) return std::nullopt;
                auto converted = fromNode(item, depth + 1);
                if (!converted) return std::nullopt;
                object[key.get()] = std::move(*converted);
            }
            return object;
        }
        case PLIST_ARRAY: {
            json array = json::array();
            const uint32_t count = plist_array_get_size(node);
            for (uint32_t i = 0; i < count; ++i) {
                auto converted = fromNode(plist_array_get_item(node, i), depth + 1);
                if (!converted) return std::nullopt;
                array.push_back(std::move(*converted));
            }
            return array;
        }
        case PLIST_STRING: {
            char* raw = nullptr;
            plist_get_string_val(node, &raw);
            LibText text(raw);
            return json(text ? std::string(text.get()) : std::string());
        }
        case PLIST_BOOLEAN: {
            uint8_t flag = 0;
            plist_get_bool_val(node, &flag);
            return json(flag != 0);
        }
        case PLIST_UINT: {
            // Integers are signed 64-bit in this format; this libplist keeps the bits unsigned.
            uint64_t bits = 0;
            plist_get_uint_val(node, &bits);
            return json(static_cast<int64_t>(bits));
        }
        case PLIST_REAL: {
            double number = 0;
            plist_get_real_val(node, &number);
            return json(number);
        }
        case PLIST_DATA: {
            char* raw = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &raw, &length);
            LibText data(raw);
            std::vector<uint8_t> bytes;
            if (data && length > 0) {
                bytes.assign(reinterpret_cast<const uint8_t*>(data.get()),
                             reinterpret_cast<const uint8_t*>(data.get()) + length);
            }
            return json::binary(std::move(bytes));
        }
        case PLIST_DATE: {
            int32_t seconds = 0;
            int32_t micros = 0;
            plist_get_date_val(node, &seconds, &micros);
            return json(static_cast<double>(seconds) + static_cast<double>(micros) / 1e6);
        }
        case PLIST_UID: {
            uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            return json(static_cast<int64_t>(uid));
        }
        default:
            return std::nullopt;
    }
}

// Nesting of the XML form, counted on the text before the parser sees it: this libplist
// builds a tree as deep as the text nests, so the depth has to be bounded up front. The text is
// cut into markup the way the parser cuts it, or a container could hide its closing tag from
// the count (in a comment, a processing instruction, a declaration or a quoted attribute) that
// the parser never sees. Markup that does not end is refused; so is a "<!" that is neither a
// comment, a CDATA section nor a DOCTYPE, which the parser refuses too.
class XmlNesting {
public:
    explicit XmlNesting(std::span<const uint8_t> bytes)
        : text_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

    bool within(int limit) const {
        int depth = 0;
        for (size_t at = text_.find('<'); at != std::string_view::npos; at = text_.find('<', at)) {
            const std::string_view rest = text_.substr(at);
            std::optional<size_t> end;
            if (rest.starts_with("<?")) {
                end = endOf(at + 1, "?>", true);  // "<?>" is one already
            } else if (rest.starts_with("<!--")) {
                end = endOf(at + 4, "-->", false);
            } else if (rest.starts_with("<![CDATA[")) {
                end = endOf(at + 9, "]]>", false);
            } else if (rest.starts_with("<!DOCTYPE")) {
                end = doctypeEnd(at + 9);
            } else if (rest.starts_with("<!")) {
                return false;
            } else {
                end = tag(at + 1, depth);
                if (end && depth > limit) return false;
            }
            if (!end) return false;
            at = *end;
        }
        return true;
    }

private:
    // Past the first `marker` from `from`, stepping over double-quoted runs when asked.
    std::optional<size_t> endOf(size_t from, std::string_view marker, bool quoted) const {
        for (size_t at = from; at < text_.size(); ++at) {
            if (text_.substr(at).starts_with(marker)) return at + marker.size();
            if (quoted && text_[at] == '"') {
                at = text_.find('"', at + 1);
                if (at == std::string_view::npos) return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Past the first '>' outside quotes, or past "]>" once an internal subset has begun.
    std::optional<size_t> doctypeEnd(size_t from) const {
        for (size_t at = from; at < text_.size(); ++at) {
            if (text_[at] == '"') {
                at = text_.find('"', at + 1);
                if (at == std::string_view::npos) return std::nullopt;
            } else if (text_[at] == '>') {
                return at + 1;
            } else if (text_[at] == '[') {
                return endOf(at + 1, "]>", true);
            }
        }
        return std::nullopt;
    }

    // One element tag from its name on: the name runs to a blank, '<' or '>', attributes (with
    // their quotes) to the next '<' or '>', and only a '>' ends the tag. "<array/>" opens
    // nothing.
    std::optional<size_t> tag(size_t from, int& depth) const {
        size_t at = text_.find_first_of(" \t\r\n<>", from);
        if (at == std::string_view::npos) return std::nullopt;
        std::string_view name = text_.substr(from, at - from);
        while (at < text_.size() && text_[at] != '<' && text_[at] != '>') {
            if (text_[at] == '"') {
                at = text_.find('"', at + 1);
                if (at == std::string_view::npos) return std::nullopt;
            }
            ++at;
        }
        if (at >= text_.size() || text_[at] != '>') return std::nullopt;
        const bool empty = text_[at - 1] == '/';
        if (empty && name.ends_with('/')) name.remove_suffix(1);
        if (name == "/dict" || name == "/array") {
            if (depth > 0) --depth;
        } else if (!empty && (name == "dict" || name == "array")) {
            ++depth;
        }
        return at + 1;
    }

    std::string_view text_;
};

// The binary form is checked before the parser sees it: this libplist follows object
// references recursively, and it expands an object each time it is referenced, so a small
// file can nest deep enough to overflow the stack or share objects into an exponential tree.
// Refused: malformed tables and references, cycles, nesting deeper than `kMaxDepth`, and
// trees of more than `kMaxBinaryNodes` nodes once expanded.
class BinaryShape {
public:
    explicit BinaryShape(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    bool acceptable() {
        constexpr size_t kHeader = 8;
        constexpr size_t kTrailer = 32;
        if (bytes_.size() < kHeader + kTrailer) return false;
        const size_t trailer = bytes_.size() - kTrailer;
        offsetSize_ = bytes_[trailer + 6];
        refSize_ = bytes_[trailer + 7];
        const auto count = number(trailer + 8, 8);
        const auto root = number(trailer + 16, 8);
        const auto table = number(trailer + 24, 8);
        if (!count || !root || !table || offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 ||
            *count == 0 || *root >= *count || *table < kHeader || *table > trailer ||
            (trailer - *table) / offsetSize_ < *count) {
            return false;
        }
        objectCount_ = *count;
        tableOffset_ = *table;
        state_.assign(objectCount_, kUnseen);
        nodes_.assign(objectCount_, 0);
        return walk(*root);
    }

private:
    static constexpr uint8_t kUnseen = 0;
    static constexpr uint8_t kOpen = 1;
    static constexpr uint8_t kDone = 2;
    static constexpr uint32_t kMaxBinaryNodes = 1u << 16;

    std::optional<uint64_t> number(size_t at, size_t width) const {
        if (width == 0 || width > 8 || at > bytes_.size() || bytes_.size() - at < width) {
            return std::nullopt;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) value = (value << 8) | bytes_[at + i];
        return value;
    }

    // The objects that a container references; empty for scalars; absent when malformed, and
    // for a text with a NUL character, which this libplist cannot hand back (it asserts).
    std::optional<std::vector<uint64_t>> children(uint64_t index) const {
        const auto offset = number(tableOffset_ + index * offsetSize_, offsetSize_);
        if (!offset || *offset >= bytes_.size() - 32) return std::nullopt;
        size_t at = *offset;
        const uint8_t marker = bytes_[at++];
        const uint8_t type = marker >> 4;
        std::vector<uint64_t> refs;
        const bool text = type == 0x5 || type == 0x6;
        if (!text && type != 0xA && type != 0xC && type != 0xD) return refs;
        uint64_t count = marker & 0x0F;
        if (count == 0x0F) {
            if (at >= bytes_.size() || (bytes_[at] >> 4) != 0x1) return std::nullopt;
            const size_t width = size_t{1} << (bytes_[at] & 0x0F);
            const auto extended = number(at + 1, width);
            if (!extended) return std::nullopt;
            count = *extended;
            at += 1 + width;
        }
        if (text) {
            const size_t unit = type == 0x6 ? 2 : 1;
            if (count > (bytes_.size() - at) / unit) return std::nullopt;
            for (uint64_t i = 0; i < count; ++i) {
                const bool nul = unit == 1 ? bytes_[at + i] == 0 : (bytes_[at + 2 * i] | bytes_[at + 2 * i + 1]) == 0;
                if (nul) return std::nullopt;
            }
            return refs;
        }
        const uint64_t total = type == 0xD ? count * 2 : count;
        if (count > bytes_.size() || total > (bytes_.size() - at) / refSize_) return std::nullopt;
        refs.reserve(total);
        for (uint64_t i = 0; i < total; ++i) {
            const auto ref = number(at + i * refSize_, refSize_);
            if (!ref || *ref >= objectCount_) return std::nullopt;
            refs.push_back(*ref);
        }
        return refs;
    }

    // Depth-first without recursion; `nodes_` counts each object's expanded tree.
    bool walk(uint64_t root) {
        struct Frame {
            uint64_t index;
            std::vector<uint64_t> refs;
            size_t next = 0;
        };
        std::vector<Frame> stack;
        const auto open = [&](uint64_t index) {
            if (stack.size() >= static_cast<size_t>(kMaxDepth)) return false;
            auto refs = children(index);
            if (!refs) return false;
            state_[index] = kOpen;
            stack.push_back(Frame{index, std::move(*refs)});
            return true;
        };
        if (!open(root)) return false;
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next < top.refs.size()) {
                const uint64_t child = top.refs[top.next++];
                if (state_[child] == kOpen) return false;  // a cycle
                if (state_[child] == kUnseen && !open(child)) return false;
                continue;
            }
            uint64_t total = 1;
            for (uint64_t child : top.refs) {
                total += nodes_[child];
                if (total > kMaxBinaryNodes) return false;
            }
            nodes_[top.index] = static_cast<uint32_t>(total);
            state_[top.index] = kDone;
            stack.pop_back();
        }
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t objectCount_ = 0;
    uint64_t tableOffset_ = 0;
    std::vector<uint8_t> state_;
    std::vector<uint32_t> nodes_;
};

}  // namespace

std::optional<std::string> writeXml(const nlohmann::json& value) {
    Node root = toNode(value, 0);
    if (!root) return std::nullopt;
    char* raw = nullptr;
    uint32_t length = 0;
    plist_to_xml(static_cast<plist_t>(root.get()), &raw, &length);
    XmlText text(raw);
    if (!text) return std::nullopt;
    return std::string(text.get(), length);
}

std::optional<nlohmann::json> read(std::span<const uint8_t> bytes, size_t maxBytes) {
    if (bytes.empty() || bytes.size() > maxBytes || bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    const char* data = reinterpret_cast<const char*>(bytes.data());
    const auto length = static_cast<uint32_t>(bytes.size());
    const bool binary = plist_is_binary(data, length) != 0;
    // XML holds no NUL byte; this libplist would keep one inside a text and then assert on it.
    if (!binary && std::find(bytes.begin(), bytes.end(), 0) != bytes.end()) return std::nullopt;
    if (binary ? !BinaryShape(bytes).acceptable() : !XmlNesting(bytes).within(kMaxDepth)) {
        return std::nullopt;
    }
    plist_t raw = nullptr;
    if (binary) {
        plist_from_bin(data, length, &raw);
    } else {
        plist_from_xml(data, length, &raw);
    }
    Node root(raw);
    if (!root) return std::nullopt;
    return fromNode(static_cast<plist_t>(root.get()), 0);
}

}  // namespace platform::plist
