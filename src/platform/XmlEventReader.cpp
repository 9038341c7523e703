#include "platform/XmlEventReader.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "platform/Settings.h"
#include "platform/XmlMessages.h"

namespace platform {

namespace {

struct ParserCtxtFree {
    void operator()(xmlParserCtxt* ctxt) const {
        if (ctxt->myDoc != nullptr) {
            xmlFreeDoc(ctxt->myDoc);
        }
        xmlFreeParserCtxt(ctxt);
    }
};
using ParserCtxt = std::unique_ptr<xmlParserCtxt, ParserCtxtFree>;

// Controls taken (XmlControls::Taken) reach libxml2 as private-use
// characters, which it reads anywhere text may be and nowhere in a name:
// control c as U+F700 + c, and a private-use character of that kind that
// the document itself holds (or U+F7FF) behind U+F7FF, so that every
// character comes back as it was.
constexpr std::string_view kShieldLead = "\xEF\x9C";  // U+F700..U+F73F
constexpr std::string_view kShieldEscape = "\xEF\x9F\xBF";  // U+F7FF

bool isShieldedControl(std::uint32_t c) {
    return c >= 0x01 && c <= 0x1F && c != '\t' && c != '\n' && c != '\r';
}

bool needsShieldEscape(std::uint32_t c) {
    return (c >= 0xF700 && c <= 0xF71F) || c == 0xF7FF;
}

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The character a reference "&#N;" or "&#xH;" at the start of text names,
// and the reference's length; nothing when it is not one.
std::optional<std::pair<std::uint32_t, std::size_t>> characterReference(std::string_view text) {
    if (!text.starts_with("&#")) {
        return std::nullopt;
    }
    const bool hex = text.size() > 2 && text[2] == 'x';
    std::size_t at = hex ? 3 : 2;
    std::uint32_t value = 0;
    const std::size_t digitsFrom = at;
    for (; at < text.size() && text[at] != ';'; ++at) {
        const char d = text[at];
        int digit = -1;
        if (d >= '0' && d <= '9') {
            digit = d - '0';
        } else if (hex && d >= 'a' && d <= 'f') {
            digit = d - 'a' + 10;
        } else if (hex && d >= 'A' && d <= 'F') {
            digit = d - 'A' + 10;
        }
        if (digit < 0 || value > 0x10FFFF) {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (at == digitsFrom || at >= text.size()) {
        return std::nullopt;
    }
    return std::make_pair(value, at + 1);
}

// The document with its controls and private-use characters of the kind
// shielded; nothing when it holds none, and it is read as it is.
std::optional<std::string> shieldControls(std::string_view doc) {
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    auto flush = [&](std::size_t upTo) {
        if (!changed) {
            out.reserve(doc.size() + doc.size() / 8);
            changed = true;
        }
        out.append(doc.substr(copied, upTo - copied));
    };
    for (std::size_t at = 0; at < doc.size();) {
        const auto byte = static_cast<unsigned char>(doc[at]);
        if (isShieldedControl(byte)) {
            flush(at);
            out.append(kShieldLead).push_back(static_cast<char>(0x80 + byte));
            copied = ++at;
        } else if (byte == 0xEF && at + 2 < doc.size()) {
            const auto second = static_cast<unsigned char>(doc[at + 1]);
            const auto third = static_cast<unsigned char>(doc[at + 2]);
            const std::uint32_t c = ((byte & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) |
                                    (third & 0x3Fu);
            const bool whole = (second & 0xC0) == 0x80 && (third & 0xC0) == 0x80;
            if (whole && needsShieldEscape(c)) {
                flush(at);
                out.append(kShieldEscape).append(doc.substr(at, 3));
                copied = at + 3;
            }
            at += whole ? 3 : 1;
        } else if (byte == '&') {
            auto reference = characterReference(doc.substr(at));
            if (reference && (isShieldedControl(reference->first) ||
                              needsShieldEscape(reference->first))) {
                flush(at);
                if (isShieldedControl(reference->first)) {
                    out.append(kShieldLead).push_back(static_cast<char>(0x80 + reference->first));
                } else {
                    out.append(kShieldEscape);
                    appendUtf8(out, reference->first);
                }
                copied = at + reference->second;
            }
            at += reference ? reference->second : 1;
        } else {
            ++at;
        }
    }
    if (!changed) {
        return std::nullopt;
    }
    out.append(doc.substr(copied));
    return out;
}

// The text with its shielded characters as the document held them; an
// escape cut off at the end is left in *pendingEscape for the next piece.
std::string unshield(std::string_view text, bool* pendingEscape) {
    std::string out;
    out.reserve(text.size());
    bool escaped = pendingEscape != nullptr && *pendingEscape;
    for (std::size_t at = 0; at < text.size();) {
        if (!escaped && text.substr(at).starts_with(kShieldEscape)) {
            escaped = true;
            at += kShieldEscape.size();
            continue;
        }
        if (!escaped && text.substr(at).starts_with(kShieldLead) && at + 2 < text.size() &&
            static_cast<unsigned char>(text[at + 2]) >= 0x80 &&
            static_cast<unsigned char>(text[at + 2]) <= 0x9F) {
            out.push_back(static_cast<char>(static_cast<unsigned char>(text[at + 2]) - 0x80));
            at += 3;
            continue;
        }
        // One whole character is copied, so that an escape covers all of it.
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        out.append(text.substr(at, length));
        at += length;
        escaped = false;
    }
    if (pendingEscape != nullptr) {
        *pendingEscape = escaped;
    }
    return out;
}

struct State {
    XmlEventHandler* handler;
    std::optional<XmlError> fatal;
    XmlEventHandler::Attributes attributes;
    bool shielded = false;
    // An escape ending one piece of character data that covers the first
    // character of the next.
    bool pendingEscape = false;
};

std::string_view text(const xmlChar* s) {
    return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

std::string qualified(const xmlChar* prefix, const xmlChar* localname) {
    std::string name;
    if (prefix != nullptr) {
        name.append(text(prefix)).push_back(':');
    }
    name.append(text(localname));
    return name;
}

// With entity substitution off, libxml2 hands an encoded ampersand in an
// attribute value on as "&#38;" for a later pass; every other reference
// arrives decoded, so this is the only one left to undo.
// One pass, so that a value made of many of them costs no more than its
// length.
std::string attributeValue(const xmlChar* begin, const xmlChar* end) {
    std::string_view raw(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
    constexpr std::string_view kEncodedAmpersand = "&#38;";
    std::string value;
    value.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        if (raw.compare(at, kEncodedAmpersand.size(), kEncodedAmpersand) == 0) {
            value.push_back('&');
            at += kEncodedAmpersand.size();
        } else {
            value.push_back(raw[at++]);
        }
    }
    return value;
}

// A linear look over the markup before libxml2 reads it: the reason when
// an element has more than maxAttributes attributes or the document more
// than maxNamespaces namespace declarations, else empty. Comments, CDATA
// sections and processing instructions are passed over as libxml2 reads
// them; a declaration ends at its first ">" and what follows is looked at
// again, so nothing libxml2 takes for a start tag escapes the count.
std::string markupOverLimits(std::string_view doc, std::size_t maxAttributes,
                             std::size_t maxNamespaces) {
    std::size_t namespaces = 0;
    std::size_t at = 0;
    auto skipPast = [&](std::string_view end) {
        std::size_t found = doc.find(end, at);
        at = found == std::string_view::npos ? doc.size() : found + end.size();
    };
    while (at < doc.size()) {
        at = doc.find('<', at);
        if (at == std::string_view::npos) {
            break;
        }
        std::string_view rest = doc.substr(at);
        if (rest.starts_with("<!--")) {
            at += 4;
            skipPast("-->");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            at += 9;
            skipPast("]]>");
            continue;
        }
        if (rest.starts_with("<?")) {
            at += 2;
            skipPast("?>");
            continue;
        }
        if (rest.starts_with("<!") || rest.starts_with("</")) {
            at += 2;
            continue;
        }
        // A start tag: count the "=" outside quoted values, and the names
        // that begin with "xmlns".
        ++at;
        std::size_t attributes = 0;
        char quote = 0;
        bool tokenStart = true;
        std::size_t nameStart = at;
        for (; at < doc.size(); ++at) {
            char c = doc[at];
            if (quote != 0) {
                if (c == quote) {
                    quote = 0;
                    tokenStart = true;
                }
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>' || c == '<') {
                break;
            } else if (c == '=') {
                ++attributes;
                if (doc.substr(nameStart).starts_with("xmlns")) {
                    ++namespaces;
                }
                tokenStart = true;
                if (attributes > maxAttributes) {
                    return "an element has more than " + std::to_string(maxAttributes) +
                           " attributes";
                }
                if (namespaces > maxNamespaces) {
                    return "the document declares more than " + std::to_string(maxNamespaces) +
                           " namespaces";
                }
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                tokenStart = true;
            } else if (tokenStart) {
                tokenStart = false;
                nameStart = at;
            }
        }
    }
    return {};
}

void onStart(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar*,
             int namespaceCount, const xmlChar** namespaces, int attributeCount, int,
             const xmlChar** attributes) {
    auto* state = static_cast<State*>(user);
    state->attributes.clear();
    // Namespace declarations are attributes as written: no namespace processing.
    for (int i = 0; i < namespaceCount; ++i) {
        const xmlChar* declared = namespaces[2 * i];
        std::string name = declared != nullptr ? "xmlns:" + std::string(text(declared)) : "xmlns";
        state->attributes.emplace_back(std::move(name), text(namespaces[2 * i + 1]));
    }
    for (int i = 0; i < attributeCount; ++i) {
        const xmlChar** a = attributes + 5 * i;  // localname, prefix, URI, value, end
        std::string value = attributeValue(a[3], a[4]);
        if (state->shielded) {
            value = unshield(value, nullptr);
        }
        state->attributes.emplace_back(qualified(a[1], a[0]), std::move(value));
    }
    state->pendingEscape = false;
    state->handler->startElement(qualified(prefix, localname), state->attributes);
}

void onEnd(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
    auto* state = static_cast<State*>(user);
    state->pendingEscape = false;
    state->handler->endElement(qualified(prefix, localname));
}

void onCharacters(void* user, const xmlChar* chars, int length) {
    auto* state = static_cast<State*>(user);
    std::string_view piece(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length));
    if (!state->shielded) {
        state->handler->characters(piece);
        return;
    }
    state->handler->characters(unshield(piece, &state->pendingEscape));
}

void onCdata(void*, const xmlChar*, int) {}

void onError(void* user, xmlErrorPtr error) {
    auto* state = static_cast<State*>(user);
    if (error == nullptr || error->level != XML_ERR_FATAL || state->fatal) {
        return;
    }
    std::string message = error->message != nullptr ? error->message : "";
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    state->fatal = XmlError{error->code, error->line, error->int2, std::move(message)};
}

// The event table: elements, character data and errors only; no entity
// declarations are taken and no external entity is resolved.
xmlSAXHandler makeHandler() {
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = onStart;
    sax.endElementNs = onEnd;
    sax.characters = onCharacters;
    sax.ignorableWhitespace = onCharacters;
    sax.cdataBlock = onCdata;
    sax.serror = onError;
    return sax;
}

}  // namespace

bool XmlEventReader::parse(std::string_view document, XmlEventHandler& handler,
                           std::size_t maxInput, XmlError* error, XmlControls controls) {
    routeXmlMessagesToLog();

    if (document.size() > maxInput || document.size() > INT_MAX) {
        if (error != nullptr) {
            *error = XmlError{XmlError::kTooLarge, 0, 0,
                              "document of " + std::to_string(document.size()) +
                                  " bytes is larger than " + std::to_string(maxInput)};
        }
        return false;
    }
    auto settings = platform::settings();
    if (auto reason = markupOverLimits(document, settings->codec.xmlMaxAttributes,
                                       settings->codec.xmlMaxNamespaces);
        !reason.empty()) {
        if (error != nullptr) {
            *error = XmlError{XmlError::kTooLarge, 0, 0, std::move(reason)};
        }
        return false;
    }
    State state{&handler, std::nullopt, {}};
    std::optional<std::string> shielded;
    if (controls == XmlControls::Taken) {
        shielded = shieldControls(document);
        if (shielded) {
            if (shielded->size() > INT_MAX) {
                if (error != nullptr) {
                    *error = XmlError{XmlError::kTooLarge, 0, 0, "document too large"};
                }
                return false;
            }
            document = *shielded;
            state.shielded = true;
        }
    }
    xmlSAXHandler sax = makeHandler();
    ParserCtxt ctxt(xmlCreatePushParserCtxt(&sax, &state, nullptr, 0, nullptr));
    if (!ctxt) {
        if (error != nullptr) {
            *error = XmlError{XML_ERR_NO_MEMORY, 0, 0, "out of memory"};
        }
        return false;
    }
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET);
    int rc = xmlParseChunk(ctxt.get(), document.data(), static_cast<int>(document.size()), 1);
    bool ok = rc == 0 && ctxt->wellFormed != 0 && !state.fatal;
    if (!ok && error != nullptr) {
        if (state.fatal) {
            *error = *state.fatal;
        } else if (const xmlError* last = xmlCtxtGetLastError(ctxt.get());
                   last != nullptr && last->code != 0) {
            *error = XmlError{last->code, last->line, last->int2,
                              last->message != nullptr ? last->message : ""};
        } else {
            *error = XmlError{rc != 0 ? rc : XML_ERR_DOCUMENT_EMPTY, 0, 0, "not well-formed"};
        }
    }
    return ok;
}

}  // namespace platform
