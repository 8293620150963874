// The DOM reader: element walks, attributes, the enable attribute, failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transcodecore/XmlReader.h"

namespace {

using lumo::XmlDocument;
using lumo::XmlNode;

// Holds a comment, a text run and three elements, two of them `a` with different x values, so
// walks can tell elements from other node kinds and first matches from later ones; wide is written
// as UTF-8 bytes and expected back as one UTF-16 unit.
const char* kText =
    "<?xml version=\"1.0\"?>\n"
    "<root>\n"
    "  <!-- a comment -->\n"
    "  text between\n"
    "  <a x=\"1\" empty=\"\" wide=\"\xe5\x8a\xa0\"/>\n"
    "  <b><c/></b>\n"
    "  <a x=\"2\"/>\n"
    "</root>\n";

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; after a failure the empty root is returned and the caller's later calls on it fail. Create
// has to come before LoadXml.
XmlNode Root(XmlDocument& doc, const char* text) {
    XmlNode root;
    EXPECT_TRUE(doc.Create());
    EXPECT_TRUE(doc.LoadXml(text));
    EXPECT_TRUE(doc.DocumentElement(root));
    return root;
}

TEST(XmlReader, ChildWalkSeesElementsByTagName) {
    XmlDocument doc;
    XmlNode root = Root(doc, kText);
    XmlNode list;
    ASSERT_TRUE(root.ChildNodes(list));
    const int n = list.Length();
    std::vector<std::u16string> tags;
    int unnamed = 0;
    // The child list also holds the comment and text nodes; only elements report a tag name.
    for (int i = 0; i < n; ++i) {
        XmlNode item;
        ASSERT_TRUE(list.Item(i, item));
        const std::u16string tag = item.TagName();
        if (tag.empty()) ++unnamed;
        else tags.push_back(tag);
    }
    EXPECT_EQ(tags, (std::vector<std::u16string>{u"a", u"b", u"a"}));
    EXPECT_EQ(unnamed, 2) << "the comment and the text have no tag name";
    XmlNode beyond;
    // Item takes indices 0 to Length()-1; the indices just outside at either end fail.
    EXPECT_FALSE(list.Item(n, beyond));
    EXPECT_FALSE(list.Item(-1, beyond));
}

TEST(XmlReader, Attributes) {
    XmlDocument doc;
    XmlNode root = Root(doc, kText);
    XmlNode a;
    ASSERT_TRUE(root.SelectSingleNode(u"a", a));
    EXPECT_EQ(a.GetAttribute(u"x"), u"1") << "the first match in document order";
    EXPECT_EQ(a.GetAttribute(u"wide"), u"\u52a0");
    EXPECT_EQ(a.GetAttribute(u"empty"), u"");
    EXPECT_EQ(a.GetAttribute(u"absent"), u"");
    // A missing attribute reads as "" just like an empty one; only LastResult tells them apart.
    EXPECT_TRUE(FAILED(a.LastResult()));
    EXPECT_EQ(a.GetAttribute(u"X"), u"") << "names are case-sensitive";
}

TEST(XmlReader, EnableAttributeTakesLeadingDigits) {
    struct Case {
        const char* xml;
        long expected;
    } cases[] = {
        {"<f enable=\"1\"/>", 1},   {"<f enable=\"true\"/>", 0},   {"<f/>", 0},
        {"<f enable=\"\"/>", 0},    {"<f enable=\"12abc\"/>", 12}, {"<f enable=\" 7\"/>", 7},
        {"<f enable=\"-3\"/>", -3}, {"<f enable=\"0\"/>", 0},      {"<f enable=\"99999999999\"/>", 2147483647},
    };
    // Each case gets a fresh document. As the cases expect: a leading blank and a minus sign are
    // accepted, reading stops at the first non-digit, text without digits or no attribute gives 0,
    // and a too-large number is held at 2147483647.
    for (const Case& c : cases) {
        XmlDocument doc;
        XmlNode root = Root(doc, c.xml);
        EXPECT_EQ(root.GetEnableAttribute(), c.expected) << c.xml;
    }
}

TEST(XmlReader, SelectSingleNodeMissLeavesOutputAlone) {
    XmlDocument doc;
    XmlNode root = Root(doc, kText);
    XmlNode out;
    ASSERT_TRUE(root.SelectSingleNode(u"b", out));
    EXPECT_FALSE(root.SelectSingleNode(u"nothing", out));
    EXPECT_EQ(root.LastResult(), E_FAIL);
    EXPECT_EQ(out.TagName(), u"b") << "the output node is untouched";
    // A malformed query fails the same way as a miss and also leaves out as it was.
    EXPECT_FALSE(root.SelectSingleNode(u"][bad xpath", out));
    EXPECT_EQ(out.TagName(), u"b");
    // A trailing blank in the query is ignored.
    XmlNode b;
    EXPECT_TRUE(root.SelectSingleNode(u"b ", b));
    EXPECT_EQ(b.TagName(), u"b");
}

TEST(XmlReader, NodesOutliveTheDocumentWrapper) {
    XmlNode c;
    {
        XmlDocument doc;
        XmlNode root = Root(doc, kText);
        XmlNode b;
        ASSERT_TRUE(root.SelectSingleNode(u"b", b));
        ASSERT_TRUE(b.SelectSingleNode(u"c", c));
    }
    // c must still answer after doc and root are destroyed.
    EXPECT_EQ(c.TagName(), u"c");
}

TEST(XmlReader, OperationsOnWrongKindsFail) {
    XmlNode empty;
    XmlNode out;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty.SelectSingleNode(u"a", out));
    EXPECT_FALSE(empty.ChildNodes(out));
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_EQ(empty.TagName(), u"");
    EXPECT_EQ(empty.GetAttribute(u"x"), u"");

    XmlDocument doc;
    XmlNode root = Root(doc, kText);
    EXPECT_EQ(root.Length(), 0) << "an element is not a list";
    XmlNode list;
    ASSERT_TRUE(root.ChildNodes(list));
    EXPECT_EQ(list.TagName(), u"");
    EXPECT_EQ(list.GetAttribute(u"x"), u"");
}

TEST(XmlReader, BadTextDoesNotLoad) {
    // Empty and blank text, non-markup, an unclosed root, mismatched tags, an unterminated
    // attribute value and a declaration with no element; a failed load leaves no document element.
    const char* bad[] = {"", "   ", "not xml", "<root>", "<a></b>", "<a x=\"1></a>", "<?xml version=\"1.0\"?>"};
    for (const char* text : bad) {
        XmlDocument doc;
        ASSERT_TRUE(doc.Create());
        EXPECT_FALSE(doc.LoadXml(text)) << text;
        XmlNode root;
        EXPECT_FALSE(doc.DocumentElement(root)) << text;
    }
    XmlDocument notCreated;
    // Without Create even well-formed text fails, as does a null pointer.
    EXPECT_FALSE(notCreated.LoadXml("<a/>"));
    EXPECT_FALSE(notCreated.LoadXml(nullptr));
}

}  // namespace
