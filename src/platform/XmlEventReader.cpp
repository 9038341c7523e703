#include "platform/XmlEventReader.h"

#include <climits>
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

struct State {
    XmlEventHandler* handler;
    std::optional<XmlError> fatal;
    XmlEventHandler::Attributes attributes;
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
        state->attributes.emplace_back(qualified(a[1], a[0]), attributeValue(a[3], a[4]));
    }
    state->handler->startElement(qualified(prefix, localname), state->attributes);
}

void onEnd(void* user, const xmlChar* localname, const xmlChar* prefix, const xmlChar*) {
    static_cast<State*>(user)->handler->endElement(qualified(prefix, localname));
}

void onCharacters(void* user, const xmlChar* chars, int length) {
    static_cast<State*>(user)->handler->characters(
        std::string_view(reinterpret_cast<const char*>(chars), static_cast<std::size_t>(length)));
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
                           std::size_t maxInput, XmlError* error) {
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
