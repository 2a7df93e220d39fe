// The codec's Qt overloads, which the window and the auto-detect object call: the same results on
// Qt's types, the 16-bit counts, and text beyond ASCII.

#include "codec/CodecQt.h"

#include <gtest/gtest.h>

using namespace codec;

TEST(CodecQt, SameFramesAndTextAsTheStandardFunctions)
{
    const QByteArray request = GetByteArrForHexString(QStringLiteral(" 01 03 00 00 00 01 "), " ");
    const QByteArray frame = withCrc(request);
    EXPECT_EQ(GetHEXString(frame), QStringLiteral("01 03 00 00 00 01 84 0A"));
    EXPECT_TRUE(CheckCRC(frame, static_cast<qint16>(frame.size())));
    EXPECT_FALSE(CheckCRC(frame, 7));
    quint8 lo = 0, hi = 0;
    GetCRC(frame, 6, lo, hi);
    EXPECT_EQ(lo, 0x84);
    EXPECT_EQ(hi, 0x0A);
    GetCRC(frame, -1, lo, hi);
    EXPECT_EQ(lo, 0xFF);
    EXPECT_EQ(toByteArray(rtu::readRequest(1, 0)), frame);
    EXPECT_EQ(bytesOf(frame).size(), 8u);
    EXPECT_EQ(initArr_Long(QStringLiteral("300,-5")), (QVector<qint32>{300, -5}));
}

TEST(CodecQt, ErrorsAndLimits)
{
    quint8 lo = 0, hi = 0;
    EXPECT_THROW(GetCRC(QByteArray(2, '\0'), 3, lo, hi), CodecError);
    EXPECT_THROW(withCrc(QByteArray(32768, '\0')), CodecError);
    EXPECT_EQ(withCrc(QByteArray(32767, '\0')).size(), 32769);
    // Full-width digits, a lone surrogate and a delimiter beyond ASCII.
    EXPECT_THROW(GetByteArrForHexString(QString::fromUtf8("\xef\xbc\x91"), " "), CodecError);
    EXPECT_THROW(GetByteArrForHexString(QString(QChar(0xD800)), " "), CodecError);
    EXPECT_EQ(GetByteArrForHexString(QString::fromUtf8("01\xe3\x80\x80"
                                                       "02"),
                                     QString::fromUtf8("\xe3\x80\x80")),
              QByteArray::fromHex("0102"));
    EXPECT_THROW(initArr_Long(QStringLiteral("1, 2")), CodecError);
}
