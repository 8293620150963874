/*
 * Checks safeFileName against a table of inputs with a 200-byte limit and a fallback name, then
 * checks how it cuts long names to a UTF-8 byte limit without splitting a character.
 */
#include <gtest/gtest.h>

#include "creator/core/formats/SafeFileName.h"

namespace {

TEST(SafeFileNameTest, Table) {
    const QString fallback = QStringLiteral("Picnote");
    struct Case {
        QString in;
        QString out;
    };
    // Separators and the characters \:*?"<>| become '_', as do tabs and newlines. Leading dots and
    // trailing dots and spaces are dropped, and a name left empty gives the fallback. For example,
    // "../../x" becomes ".._.._x" and then "_.._x".
    const Case cases[] = {
        {QStringLiteral("Goal"), QStringLiteral("Goal")},
        {QStringLiteral("../../x"), QStringLiteral("_.._x")},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral("a\\b:c*d?e\"f<g>h|i"), QStringLiteral("a_b_c_d_e_f_g_h_i")},
        {QString(), fallback},
        {QStringLiteral("."), fallback},
        {QStringLiteral(".."), fallback},
        {QStringLiteral(" .. "), fallback},
        {QStringLiteral(".x"), QStringLiteral("x")},
        {QStringLiteral("x. "), QStringLiteral("x")},
        {QStringLiteral("tab\there\nnl"), QStringLiteral("tab_here_nl")},
        {QStringLiteral("\u8db3\u7403 goal"), QStringLiteral("\u8db3\u7403 goal")},
    };
    for (const Case& c : cases) EXPECT_EQ(safeFileName(c.in, 200, fallback), c.out) << c.in.toStdString();
}

TEST(SafeFileNameTest, CutAtACharacterBoundaryWithinTheByteLimit) {
    QString cjk;
    for (int i = 0; i < 300; ++i) cjk.append(QChar(u'\u4e00' + i));
    QString emoji;
    for (int i = 0; i < 100; ++i) emoji.append(QString::fromUcs4(U"\U0001F600", 1));
    struct Case {
        QString in;
        int limit;
        int bytes;
    };
    // CJK characters take 3 bytes: 255 gives 85 characters (255 bytes), 239 gives 79 (237). A
    // limit of 2 fits none, so the fallback is used. Emoji take 4 bytes, so 239 gives 59 (236).
    const Case cases[] = {
        {cjk, 255, 255}, {cjk, 239, 237}, {cjk, 2, 0}, {emoji, 239, 236}, {QString(300, QLatin1Char('a')), 239, 239},
    };
    for (const Case& c : cases) {
        const QString out = safeFileName(c.in, c.limit, QStringLiteral("P"));
        const QByteArray utf8 = out.toUtf8();
        if (c.bytes == 0) {
            EXPECT_EQ(out, QStringLiteral("P"));
            continue;
        }
        EXPECT_EQ(utf8.size(), c.bytes) << c.limit;
        EXPECT_TRUE(c.in.startsWith(out));
        EXPECT_EQ(QString::fromUtf8(utf8), out);  // no broken character
    }
}

}  // namespace
