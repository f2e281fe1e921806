// Error texts: GBK bytes decoded with iconv, their layout, the formatted families and the
// shared static buffer.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "status_codes.h"

namespace {

std::string GbkToUtf8(const char* gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<iconv unavailable>";
    std::string in(gbk);
    std::string out(in.size() * 4 + 16, '\0');
    char* pin = &in[0];
    char* pout = &out[0];
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    const size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "<invalid GBK>";
    out.resize(out.size() - outLeft);
    return out;
}

struct FixedText {
    ULRESULT code;
    const char* name;
    const char* comment;  // UTF-8
};

const FixedText kFixed[] = {
    {0x00000000, "RT_OK", "成功"},
    {0x00009000, "RT_ASP_OK", "指令成功"},
    {0x80000000, "RT_FAILED", "失败"},
    {0x80000001, "RT_UNKNOW_ERROR", "未知错误"},
    {0x80000002, "RT_INVALID_PARAMETER", "无效参数"},
    {0x80000003, "RT_NOT_SUPORT", "函数不支持"},
    {0x80000004, "RT_BUFFER_SMALL", "空间不足"},
    {0x80000005, "RT_RANGE_OVERFLOW", "偏移超出范围"},
    {0x80000006, "RT_NOT_INITIALIZE", "没有初始化容器列"},
    {0x80000007, "RT_MUTEX_ERROR", "互斥锁错误"},
    {0x80000008, "RT_CONTAINER_NOT_EXISTED", "容器不存在"},
    {0x80000009, "RT_CONTAINER_EXISTED", "容器已存在"},
    {0x8000000A, "RT_PRIVATE_KEY_SIZE_ERR", "私钥文件长度错误"},
    {0x8000000B, "RT_CONTAINER_IS_FULL", "容器已满"},
    {0x8000000C, "RT_TOKEN_NOT_EXIST", "设备不存在"},
    {0x8000000D, "RT_INVALID_HANDLE", "无效的句柄"},
    {0x8000000E, "RT_CONTAINER_NOT_INITIALIZE", "没有初始化容器列"},
    {0x8000000F, "RT_OBJECT_IS_FULL", "对象已满"},
    {0x80000010, "RT_KEY_NOT_FOUND", "密钥没找到"},
    {0x80000011, "RT_NOT_SUPPORT", "密钥没找到"},
    {0x80006100, "RT_RESPONSE_LEN", "取响应，XX为返回?"},
    {0x80006700, "RT_DATA_LEN_INCORRECT", "长度错误"},
    {0x80006900, "RT_CLA_LINE_PROTECT_NO_MATCH", "CLA与线路保护属性"},
    {0x80006901, "RT_STATE_MACHINE_INVALID", "状态机不满足"},
    {0x80006981, "RT_FILE_TYPE_NO_MATCH", "文件类型不匹配"},
    {0x80006982, "RT_SAFELY_STATE_NO_ENOUGH", "安全状态不满足"},
    {0x80006983, "RT_PIN_LOCKED", "密钥锁定"},
    {0x80006984, "RT_DATA_INVALID", "引用数据无效"},
    {0x80006985, "RT_USE_STATE_NOT_ENOUGH", "用户取消或者使用条件不满足"},
    {0x80006986, "RT_EF_NO_SELECTED", "没有EF被选择"},
    {0x80006988, "RT_LINE_PROTECT_INVALID", "线路保护错误"},
    {0x80006A80, "RT_DATA_FIELD_INVALID", "数据域有错误"},
    {0x80006A81, "RT_NO_MF_OR_CARD_LOCKED", "无MF或者卡片锁定"},
    {0x80006A82, "RT_FILE_NOT_FOUND", "文件未找到"},
    {0x80006A83, "RT_KEY_LOCK", "记录未找到"},
    {0x80006A84, "RT_SPACE_NOT_ENOUGH", "空间不足"},
    {0x80006A86, "RT_PARA_INVALID", "参数错误"},
    {0x80006A89, "RT_FILE_EXIST", "文件已经存在(FID?"},
    {0x80006A8B, "RT_KEY_STRUCTURE_NOT_BUILDED", "KEY文件没有建立"},
    {0x80006B00, "RT_OFFSET_RANGE_OVERFLOW", "偏移超出范围"},
    {0x80006D00, "RT_INS_NOT_SUPPORT", "INS不支持或错误"},
    {0x80006E00, "RT_CLA_NOT_SUPPORT", "CLA不支持或错误"},
    {0x80006F00, "RT_NOT_RESPONSE_DATA", "无响应数据"},
    {0x80009302, "RT_TIMEOUT_MAC_INVALID", "用户超时或者MAC无效"},
    {0x80009401, "RT_FUND_NOT_ENOUGH", "资金不足"},
    {0x80009403, "RT_KEY_INDEX_NOT_SUPPORT", "不支持的密钥索引"},
    {0x80009406, "RT_MAC_TAC_INVALID", "所需MAC和TAC不可"},
};

TEST(ErrorText, FixedTextsDecodeFromGbkWithTheirLayout) {
    for (const FixedText& f : kFixed) {
        SCOPED_TRACE(f.name);
        const char* text = GetErrorText(f.code);
        ASSERT_NE(text, nullptr);
        const std::string raw(text);
        const std::size_t expectedLength = f.code == 0x80006985 ? 57u : f.code == 0x80009302 ? 50u : 49u;
        EXPECT_EQ(raw.size(), expectedLength);
        // The name fills 29 columns, then "//" starts at character 30.
        std::string name = f.name;
        EXPECT_EQ(raw.substr(0, name.size()), name);
        EXPECT_EQ(raw.find_first_not_of(' ', name.size()), 29u);
        EXPECT_EQ(raw.substr(29, 2), "//");
        // Decoded, the rest is the comment and trailing spaces only.
        std::string decoded = GbkToUtf8(text + 31);
        const std::size_t end = decoded.find_last_not_of(' ');
        EXPECT_EQ(decoded.substr(0, end + 1), f.comment);
    }
}

TEST(ErrorText, ExactBytesOfTheFirstText) {
    EXPECT_STREQ(GetErrorText(RT_OK), "RT_OK                        //\xB3\xC9\xB9\xA6              ");
}

TEST(ErrorText, CodesOutsideTheTableAndFamilies) {
    const ULRESULT codes[] = {0x80009000, 0x80006101, 0x800061FF, 0x80000012, 0x12345678, 0x6A82};
    for (ULRESULT c : codes) EXPECT_STREQ(GetErrorText(c), "not find error code!!") << std::hex << c;
}

TEST(ErrorText, WrongLengthFamilyFormatsSecondsAndLc) {
    const std::string prefix = "RT_RESPONSE_LEN_INVALID      //";
    for (ULRESULT code : {0x80006C10u, 0x00006C10u, 0x12346C10u}) {
        std::string t = GetErrorText(code);
        EXPECT_EQ(t.substr(0, prefix.size()), prefix);
        EXPECT_EQ(GbkToUtf8(t.c_str() + prefix.size()),
                  "等待用户按键，等待剩余时候为16秒；或者LC长度错误，LC应该为0x10。");
    }
    EXPECT_EQ(GbkToUtf8(GetErrorText(0x80006C00) + prefix.size()),
              "等待用户按键，等待剩余时候为0秒；或者LC长度错误，LC应该为0x0。");
    // The widest fill-in stays within the documented 97 bytes with the NUL.
    EXPECT_LE(std::strlen(GetErrorText(0x80006CFF)) + 1, 97u);
    EXPECT_EQ(GbkToUtf8(GetErrorText(0x80006CFF) + prefix.size()),
              "等待用户按键，等待剩余时候为255秒；或者LC长度错误，LC应该为0xff。");
}

TEST(ErrorText, PinFamilyKeepsItsTrailingSpace) {
    const std::string prefix = "RT_PIN_INVALID               //";
    std::string t3 = GetErrorText(0x800063C3);
    EXPECT_EQ(t3.substr(0, prefix.size()), prefix);
    EXPECT_EQ(GbkToUtf8(t3.c_str() + prefix.size()), "验证失败，还剩下3次尝试机会 ");
    EXPECT_EQ(GbkToUtf8(GetErrorText(0x63C0) + prefix.size()), "验证失败，还剩下0次尝试机会 ");
}

TEST(ErrorText, FormattedTextsShareOneBufferFixedOnesDoNot) {
    const char* first = GetErrorText(0x800063C1);
    const std::string prefix = "RT_PIN_INVALID               //";
    EXPECT_EQ(GbkToUtf8(first + prefix.size()), "验证失败，还剩下1次尝试机会 ");
    const char* second = GetErrorText(0x800063C2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(GbkToUtf8(first + prefix.size()), "验证失败，还剩下2次尝试机会 ");
    GetErrorText(RT_FILE_NOT_FOUND);
    EXPECT_EQ(GbkToUtf8(first + prefix.size()), "验证失败，还剩下2次尝试机会 ");
}

TEST(ErrorText, NotSupportSharesKeyNotFoundComment) {
    EXPECT_EQ(std::string(GetErrorText(0x80000011)).substr(29), std::string(GetErrorText(0x80000010)).substr(29));
}

}  // namespace
