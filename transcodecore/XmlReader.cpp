/*
 * Implements the read-only DOM wrapper over pugixml. XmlDocument::Create must run first: LoadXml
 * and DocumentElement fail while the shared document is null. DocumentElement hands out an XmlNode
 * sharing that document. An XmlNode holds either one node or a shared list of child nodes:
 * SelectSingleNode and Item yield single nodes, and ChildNodes yields a list. Most calls set the
 * called object's own result code to E_FAIL first and to S_OK only on success, and catch
 * exceptions from UTF conversion or XPath so callers see false or empty.
 */
#include "transcodecore/XmlReader.h"

#include <climits>
#include <new>

#include "platform/DebugOutput.h"

namespace lumo {

// Example: u"  -42x" skips the blanks, takes the minus, reads 42, stops at 'x' and returns -42.
long WideToLong(const std::u16string& t) {
    size_t i = 0;
    while (i < t.size() &&
           (t[i] == u' ' || t[i] == u'\t' || t[i] == u'\n' || t[i] == u'\r' || t[i] == u'\v' || t[i] == u'\f'))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
    int64_t v = 0;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
        v = v * 10 + (t[i] - u'0');
        // Capping at INT32_MAX + 1 after each digit keeps the int64 from overflowing however many
        // digits follow, and still lets "-2147483648" reach INT32_MIN exactly, while "2147483648"
        // is clamped to INT32_MAX.
        if (v > int64_t(INT32_MAX) + 1) v = int64_t(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return long(v);
}

void XmlNode::Set(std::shared_ptr<const pugi::xml_document> doc, pugi::xml_node node,
                  std::shared_ptr<const std::vector<pugi::xml_node>> list) {
    doc_ = std::move(doc);
    node_ = node;
    list_ = std::move(list);
}

bool XmlNode::SelectSingleNode(const std::u16string& xpath, XmlNode& out) {
    hr_ = E_FAIL;
    // A list node has a null node_, so selecting from a list fails.
    if (!node_) return false;
    try {
        pugi::xpath_node found = node_.select_node(Utf16ToUtf8(xpath).c_str());
        if (!found.node()) return false;
        out.Set(doc_, found.node(), nullptr);
        hr_ = S_OK;
        return true;
    } catch (...) {
        return false;  // malformed expression or out of memory
    }
}

bool XmlNode::ChildNodes(XmlNode& outList) {
    hr_ = E_FAIL;
    if (!node_) return false;
    try {
        auto list = std::make_shared<std::vector<pugi::xml_node>>();
        for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) list->push_back(c);
        // The list node is given a null node_, so only Length and Item work on it.
        outList.Set(doc_, pugi::xml_node(), std::move(list));
        hr_ = S_OK;
        return true;
    } catch (...) { return false; }
}

int XmlNode::Length() {
    if (!list_) {
        hr_ = E_FAIL;
        return 0;
    }
    hr_ = S_OK;
    return list_->size() > size_t(INT_MAX) ? INT_MAX : int(list_->size());
}

bool XmlNode::Item(int index, XmlNode& out) {
    hr_ = E_FAIL;
    // Negative or past-the-end indexes fail and leave out unchanged.
    if (!list_ || index < 0 || size_t(index) >= list_->size()) return false;
    out.Set(doc_, (*list_)[size_t(index)], nullptr);
    hr_ = S_OK;
    return true;
}

std::u16string XmlNode::TagName() const {
    if (!node_ || node_.type() != pugi::node_element) return {};
    try {
        return Utf8ToUtf16(node_.name());
    } catch (...) { return {}; }
}

std::u16string XmlNode::GetAttribute(const std::u16string& name) {
    hr_ = E_FAIL;
    if (!node_ || node_.type() != pugi::node_element) return {};
    try {
        pugi::xml_attribute a = node_.attribute(Utf16ToUtf8(name).c_str());
        // An absent attribute returns empty with E_FAIL; a present but empty one returns empty
        // with S_OK.
        if (!a) return {};
        hr_ = S_OK;
        return Utf8ToUtf16(a.value());
    } catch (...) {
        hr_ = E_OUTOFMEMORY;
        return {};
    }
}

// A missing or non-numeric "enable" attribute reads as 0.
long XmlNode::GetEnableAttribute() { return WideToLong(GetAttribute(u"enable")); }

bool XmlDocument::Create() {
    try {
        doc_ = std::make_shared<pugi::xml_document>();
        hr_ = S_OK;
        return true;
    } catch (...) {
        hr_ = E_OUTOFMEMORY;
        return false;
    }
}

bool XmlDocument::LoadXml(const char* text) {
    if (!doc_ || !text) return false;
    // Comments are kept as nodes so that walks see them (and skip them by
    // their empty tag name); whitespace-only text is dropped.
    const unsigned options = pugi::parse_default | pugi::parse_comments;
    pugi::xml_parse_result r = doc_->load_string(text, options);
    if (!r) {
        // Clears any partly built tree so a later DocumentElement call fails instead of returning
        // it.
        doc_->reset();
        return false;
    }
    return true;
}

bool XmlDocument::DocumentElement(XmlNode& out) {
    hr_ = E_FAIL;
    if (!doc_) return false;
    pugi::xml_node root = doc_->document_element();
    if (!root) return false;
    out.Set(doc_, root, nullptr);
    hr_ = S_OK;
    return true;
}

}  // namespace lumo
