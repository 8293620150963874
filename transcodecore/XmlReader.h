#pragma once
// A thin read-only DOM over pugixml: a document and nodes (or node lists)
// with the few operations the filter catalogue needs. Results are reported
// only through return values (false, 0, empty string) and the last-result
// code kept in the object the call was made on. A node keeps its document
// alive, so it stays valid after the XmlDocument is gone.
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/WinTypes.h"

namespace lumo {

class XmlNode {
public:
    XmlNode() = default;

    // First node that the XPath expression selects from this node. No match
    // fails (E_FAIL) and leaves `out` as it was.
    bool SelectSingleNode(const std::u16string& xpath, XmlNode& out);
    // The list of every child node (elements, text, comments...).
    bool ChildNodes(XmlNode& outList);
    // Length of a node list; 0 for anything else.
    int Length();
    bool Item(int index, XmlNode& out);
    // Element name; empty for text, comment and other non-element nodes.
    std::u16string TagName() const;
    // Attribute text; empty when absent or on failure.
    std::u16string GetAttribute(const std::u16string& name);
    // The "enable" attribute as a decimal long (leading digits; else 0).
    long GetEnableAttribute();

    bool IsEmpty() const { return !node_ && !list_; }
    HRESULT LastResult() const { return hr_; }

private:
    friend class XmlDocument;
    void Set(std::shared_ptr<const pugi::xml_document> doc, pugi::xml_node node,
             std::shared_ptr<const std::vector<pugi::xml_node>> list);

    HRESULT hr_ = S_OK;
    std::shared_ptr<const pugi::xml_document> doc_;
    pugi::xml_node node_;
    std::shared_ptr<const std::vector<pugi::xml_node>> list_;
};

class XmlDocument {
public:
    bool Create();
    // Parses UTF-8 text (NUL-terminated). Any parse error fails.
    bool LoadXml(const char* text);
    bool DocumentElement(XmlNode& out);
    HRESULT LastResult() const { return hr_; }

private:
    HRESULT hr_ = S_OK;
    std::shared_ptr<pugi::xml_document> doc_;
};

// Decimal text to a number as the C library's atol does: leading blanks, an
// optional sign, then digits; anything else ends it. Saturates at the
// 32-bit range.
long WideToLong(const std::u16string& text);

}  // namespace lumo
