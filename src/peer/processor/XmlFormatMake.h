#pragma once

#include <memory>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "common/Text.h"

// Text escaping for the peer documents, and a small tree writer on libxml2
// that prints its own indented form. Only stringByEscape is used: the peer
// documents are written as text from fixed line templates.
class XmlFormatMake {
public:
    // Every "&", "<", ">", double quote and "'" replaced by its entity, each
    // character once; none for no text.
    static Text stringByEscape(const Text& text);

    static std::unique_ptr<XmlFormatMake> xmlMakeInit();
    XmlFormatMake();
    ~XmlFormatMake();
    XmlFormatMake(const XmlFormatMake&) = delete;
    XmlFormatMake& operator=(const XmlFormatMake&) = delete;

    // A new empty document, version "1.0", encoding "UTF-8".
    void xmlMakeNewDoc();
    void xmlMakeSetRoot(xmlNodePtr node);
    // A new element not yet in the tree; it belongs to this writer.
    xmlNodePtr xmlMakeNewNode(const std::string& name);
    void xmlMakeAddRootChildNode(xmlNodePtr node);
    void xmlMakeAddChildNode(xmlNodePtr parent, xmlNodePtr child);
    // Neither of these changes anything.
    void xmlMakeSetNodeText(xmlNodePtr /*node*/, const std::string& /*text*/) {}
    void xmlMakeAddChildValue(xmlNodePtr /*node*/, const std::string& /*name*/,
                              const std::string& /*value*/) {}
    // Releases the document and every node made for it.
    void xmlMakeCloseDoc();
    // The declaration line, then the tree, one tab per depth (the root at
    // depth one).
    std::string xmlMakeGetString();
    // Appends " name="value"" for each attribute of the node.
    void xmlPrintfProps(xmlNodePtr node);
    // Appends the node and everything below it at the current depth.
    void xmlPrintfXmlNode(xmlNodePtr node);
    xmlDocPtr xmlMakeGetDoc() const { return mDoc.get(); }

    int tabs() const { return mTabs; }
    void setTabs(int tabs) { mTabs = tabs; }
    const std::string& mXmlString() const { return mText; }
    void setMXmlString(std::string text) { mText = std::move(text); }

private:
    struct DocFree {
        void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
    };
    void adopt(xmlNodePtr node);
    void freeLooseNodes();

    std::unique_ptr<xmlDoc, DocFree> mDoc;
    std::vector<xmlNodePtr> mLoose;  // made here and not (or no longer) in the tree
    std::string mText;
    int mTabs = 0;
};
