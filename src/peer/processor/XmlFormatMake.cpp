/*
 * Builds a libxml2 tree and prints it with a walk of its own instead of the library's serializer.
 * New nodes are owned by the loose list until they are linked to a parent, which then frees them.
 * A document must exist before a root is set. Printing shares the text and the tab count between
 * the recursive calls.
 */
#include "peer/processor/XmlFormatMake.h"

#include "platform/TextUtil.h"
#include "platform/XmlMessages.h"

#include <algorithm>

namespace {

std::string text(const xmlChar* value) {
    return value != nullptr ? reinterpret_cast<const char*>(value) : "(null)";
}

// Borrows the string's buffer, so the pointer is valid only while the string lives unchanged.
const xmlChar* xml(const std::string& value) {
    return reinterpret_cast<const xmlChar*>(value.c_str());
}

// Tells whether an element fits on one line. No children gives false, and so does a CDATA section
// or a comment among them.
bool onlyText(xmlNodePtr node) {
    bool any = false;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_TEXT_NODE) {
            return false;
        }
        any = true;
    }
    return any;
}

}  // namespace

Text XmlFormatMake::stringByEscape(const Text& value) {
    if (!value) {
        return std::nullopt;
    }
    return platform::xmlEscaped(*value);
}

std::unique_ptr<XmlFormatMake> XmlFormatMake::xmlMakeInit() {
    return std::make_unique<XmlFormatMake>();
}

XmlFormatMake::XmlFormatMake() = default;

XmlFormatMake::~XmlFormatMake() {
    xmlMakeCloseDoc();
}

void XmlFormatMake::xmlMakeNewDoc() {
    platform::routeXmlMessagesToLog();
    // This also frees nodes still loose, so nodes for the new document have to be made after this
    // call.
    xmlMakeCloseDoc();
    mDoc.reset(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (mDoc) {
        // The document frees its encoding with itself, so it needs a heap copy and not the
        // literal.
        mDoc->encoding = xmlStrdup(reinterpret_cast<const xmlChar*>("UTF-8"));
    }
}

void XmlFormatMake::adopt(xmlNodePtr node) {
    mLoose.erase(std::remove(mLoose.begin(), mLoose.end(), node), mLoose.end());
}

void XmlFormatMake::xmlMakeSetRoot(xmlNodePtr node) {
    if (!mDoc || node == nullptr) {
        return;
    }
    adopt(node);
    // A replaced root comes back unlinked and would leak unless the loose list took it.
    if (xmlNodePtr old = xmlDocSetRootElement(mDoc.get(), node)) {
        mLoose.push_back(old);
    }
}

xmlNodePtr XmlFormatMake::xmlMakeNewNode(const std::string& name) {
    platform::routeXmlMessagesToLog();
    xmlNodePtr node = xmlNewNode(nullptr, xml(name));
    if (node != nullptr) {
        mLoose.push_back(node);
    }
    return node;
}

void XmlFormatMake::xmlMakeAddRootChildNode(xmlNodePtr node) {
    if (mDoc) {
        xmlMakeAddChildNode(xmlDocGetRootElement(mDoc.get()), node);
    }
}

void XmlFormatMake::xmlMakeAddChildNode(xmlNodePtr parent, xmlNodePtr child) {
    if (parent == nullptr || child == nullptr) {
        return;
    }
    // Once linked, the child is freed with its parent, even if that parent is itself still loose;
    // leaving it listed would give it two owners.
    adopt(child);
    xmlAddChild(parent, child);
}

void XmlFormatMake::freeLooseNodes() {
    for (xmlNodePtr node : mLoose) {
        if (node->parent == nullptr) {
            xmlFreeNode(node);
        }
    }
    mLoose.clear();
}

void XmlFormatMake::xmlMakeCloseDoc() {
    // Loose nodes go first: the parent check reads each listed node, and one linked into the
    // document would be gone after the reset.
    freeLooseNodes();
    mDoc.reset();
}

std::string XmlFormatMake::xmlMakeGetString() {
    platform::routeXmlMessagesToLog();
    mText.clear();
    if (!mDoc) {
        return mText;
    }
    mText += "<?xml version=\"" + text(mDoc->version) + "\" encoding=\"" + text(mDoc->encoding) +
             "\"?>\n";
    if (xmlNodePtr root = xmlDocGetRootElement(mDoc.get())) {
        mTabs = 1;
        xmlPrintfXmlNode(root);
    }
    return mText;
}

void XmlFormatMake::xmlPrintfProps(xmlNodePtr node) {
    for (xmlAttrPtr prop = node->properties; prop != nullptr; prop = prop->next) {
        // The library allocates this string, so each attribute's value is freed after it is
        // appended.
        xmlChar* value = xmlNodeListGetString(node->doc, prop->children, 1);
        mText += " " + text(prop->name) + "=\"" + text(value) + "\"";
        xmlFree(value);
    }
}

// With the count at 1, a root "a" holding "b" with text "x" prints as one tab and <a>, two tabs
// and <b>x</b>, one tab and </a>. An element without children gets both tags on one line.
void XmlFormatMake::xmlPrintfXmlNode(xmlNodePtr node) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE) {
        return;
    }
    // A negative count can come from setTabs; cast unclamped, it would ask for a huge string. The
    // indent is kept so that the closing tag lines up after the children have changed the count.
    std::string indent(static_cast<std::size_t>(std::max(mTabs, 0)), '\t');
    mText += indent + "<" + text(node->name);
    xmlPrintfProps(node);
    mText += ">";
    if (onlyText(node)) {
        xmlChar* content = xmlNodeGetContent(node);
        mText += text(content) + "</" + text(node->name) + ">\n";
        xmlFree(content);
    } else if (node->children != nullptr) {
        mText += "\n";
        ++mTabs;
        for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
            xmlPrintfXmlNode(child);
        }
        --mTabs;
        mText += indent + "</" + text(node->name) + ">\n";
    } else {
        mText += "</" + text(node->name) + ">\n";
    }
}
