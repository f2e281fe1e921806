#include "status_codes.h"

#include <cstdio>

#include "format_text.h"

namespace {

struct ErrorText {
    ULRESULT code;
    const char* text;  // GBK bytes, kept as stored by the key software's other components
};

// Name padded to 29 columns, "//", the comment, spaces to 49 bytes.
// clang-format off
const ErrorText kErrorTexts[] = {
    {RT_OK, "RT_OK                        //\xB3\xC9\xB9\xA6              "},
    {RT_ASP_OK, "RT_ASP_OK                    //\xD6\xB8\xC1\xEE\xB3\xC9\xB9\xA6          "},
    {RT_FAILED, "RT_FAILED                    //\xCA\xA7\xB0\xDC              "},
    {RT_UNKNOW_ERROR, "RT_UNKNOW_ERROR              //\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3          "},
    {RT_INVALID_PARAMETER, "RT_INVALID_PARAMETER         //\xCE\xDE\xD0\xA7\xB2\xCE\xCA\xFD          "},
    {RT_NOT_SUPORT, "RT_NOT_SUPORT                //\xBA\xAF\xCA\xFD\xB2\xBB\xD6\xA7\xB3\xD6        "},
    {RT_BUFFER_SMALL, "RT_BUFFER_SMALL              //\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3          "},
    {RT_RANGE_OVERFLOW, "RT_RANGE_OVERFLOW            //\xC6\xAB\xD2\xC6\xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7      "},
    {RT_NOT_INITIALIZE, "RT_NOT_INITIALIZE            //\xC3\xBB\xD3\xD0\xB3\xF5\xCA\xBC\xBB\xAF\xC8\xDD\xC6\xF7\xC1\xD0  "},
    {RT_MUTEX_ERROR, "RT_MUTEX_ERROR               //\xBB\xA5\xB3\xE2\xCB\xF8\xB4\xED\xCE\xF3        "},
    {RT_CONTAINER_NOT_EXISTED, "RT_CONTAINER_NOT_EXISTED     //\xC8\xDD\xC6\xF7\xB2\xBB\xB4\xE6\xD4\xDA        "},
    {RT_CONTAINER_EXISTED, "RT_CONTAINER_EXISTED         //\xC8\xDD\xC6\xF7\xD2\xD1\xB4\xE6\xD4\xDA        "},
    {RT_PRIVATE_KEY_SIZE_ERR, "RT_PRIVATE_KEY_SIZE_ERR      //\xCB\xBD\xD4\xBF\xCE\xC4\xBC\xFE\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3  "},
    {RT_CONTAINER_IS_FULL, "RT_CONTAINER_IS_FULL         //\xC8\xDD\xC6\xF7\xD2\xD1\xC2\xFA          "},
    {RT_TOKEN_NOT_EXIST, "RT_TOKEN_NOT_EXIST           //\xC9\xE8\xB1\xB8\xB2\xBB\xB4\xE6\xD4\xDA        "},
    {RT_INVALID_HANDLE, "RT_INVALID_HANDLE            //\xCE\xDE\xD0\xA7\xB5\xC4\xBE\xE4\xB1\xFA        "},
    {RT_CONTAINER_NOT_INITIALIZE, "RT_CONTAINER_NOT_INITIALIZE  //\xC3\xBB\xD3\xD0\xB3\xF5\xCA\xBC\xBB\xAF\xC8\xDD\xC6\xF7\xC1\xD0  "},
    {RT_OBJECT_IS_FULL, "RT_OBJECT_IS_FULL            //\xB6\xD4\xCF\xF3\xD2\xD1\xC2\xFA          "},
    {RT_KEY_NOT_FOUND, "RT_KEY_NOT_FOUND             //\xC3\xDC\xD4\xBF\xC3\xBB\xD5\xD2\xB5\xBD        "},
    {RT_NOT_SUPPORT, "RT_NOT_SUPPORT               //\xC3\xDC\xD4\xBF\xC3\xBB\xD5\xD2\xB5\xBD        "},
    {RT_RESPONSE_LEN, "RT_RESPONSE_LEN              //\xC8\xA1\xCF\xEC\xD3\xA6\xA3\xACXX\xCE\xAA\xB7\xB5\xBB\xD8\x3F "},
    {RT_DATA_LEN_INCORRECT, "RT_DATA_LEN_INCORRECT        //\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3          "},
    {RT_CLA_LINE_PROTECT_NO_MATCH, "RT_CLA_LINE_PROTECT_NO_MATCH //CLA\xD3\xEB\xCF\xDF\xC2\xB7\xB1\xA3\xBB\xA4\xCA\xF4\xD0\xD4 "},
    {RT_STATE_MACHINE_INVALID, "RT_STATE_MACHINE_INVALID     //\xD7\xB4\xCC\xAC\xBB\xFA\xB2\xBB\xC2\xFA\xD7\xE3      "},
    {RT_FILE_TYPE_NO_MATCH, "RT_FILE_TYPE_NO_MATCH        //\xCE\xC4\xBC\xFE\xC0\xE0\xD0\xCD\xB2\xBB\xC6\xA5\xC5\xE4    "},
    {RT_SAFELY_STATE_NO_ENOUGH, "RT_SAFELY_STATE_NO_ENOUGH    //\xB0\xB2\xC8\xAB\xD7\xB4\xCC\xAC\xB2\xBB\xC2\xFA\xD7\xE3    "},
    {RT_PIN_LOCKED, "RT_PIN_LOCKED                //\xC3\xDC\xD4\xBF\xCB\xF8\xB6\xA8          "},
    {RT_DATA_INVALID, "RT_DATA_INVALID              //\xD2\xFD\xD3\xC3\xCA\xFD\xBE\xDD\xCE\xDE\xD0\xA7      "},
    {RT_USE_STATE_NOT_ENOUGH, "RT_USE_STATE_NOT_ENOUGH      //\xD3\xC3\xBB\xA7\xC8\xA1\xCF\xFB\xBB\xF2\xD5\xDF\xCA\xB9\xD3\xC3\xCC\xF5\xBC\xFE\xB2\xBB\xC2\xFA\xD7\xE3"},
    {RT_EF_NO_SELECTED, "RT_EF_NO_SELECTED            //\xC3\xBB\xD3\xD0""EF\xB1\xBB\xD1\xA1\xD4\xF1      "},
    {RT_LINE_PROTECT_INVALID, "RT_LINE_PROTECT_INVALID      //\xCF\xDF\xC2\xB7\xB1\xA3\xBB\xA4\xB4\xED\xCE\xF3      "},
    {RT_DATA_FIELD_INVALID, "RT_DATA_FIELD_INVALID        //\xCA\xFD\xBE\xDD\xD3\xF2\xD3\xD0\xB4\xED\xCE\xF3      "},
    {RT_NO_MF_OR_CARD_LOCKED, "RT_NO_MF_OR_CARD_LOCKED      //\xCE\xDEMF\xBB\xF2\xD5\xDF\xBF\xA8\xC6\xAC\xCB\xF8\xB6\xA8  "},
    {RT_FILE_NOT_FOUND, "RT_FILE_NOT_FOUND            //\xCE\xC4\xBC\xFE\xCE\xB4\xD5\xD2\xB5\xBD        "},
    {RT_KEY_LOCK, "RT_KEY_LOCK                  //\xBC\xC7\xC2\xBC\xCE\xB4\xD5\xD2\xB5\xBD        "},
    {RT_SPACE_NOT_ENOUGH, "RT_SPACE_NOT_ENOUGH          //\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3          "},
    {RT_PARA_INVALID, "RT_PARA_INVALID              //\xB2\xCE\xCA\xFD\xB4\xED\xCE\xF3          "},
    {RT_FILE_EXIST, "RT_FILE_EXIST                //\xCE\xC4\xBC\xFE\xD2\xD1\xBE\xAD\xB4\xE6\xD4\xDA(FID\x3F "},
    {RT_KEY_STRUCTURE_NOT_BUILDED, "RT_KEY_STRUCTURE_NOT_BUILDED //KEY\xCE\xC4\xBC\xFE\xC3\xBB\xD3\xD0\xBD\xA8\xC1\xA2   "},
    {RT_OFFSET_RANGE_OVERFLOW, "RT_OFFSET_RANGE_OVERFLOW     //\xC6\xAB\xD2\xC6\xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7      "},
    {RT_INS_NOT_SUPPORT, "RT_INS_NOT_SUPPORT           //INS\xB2\xBB\xD6\xA7\xB3\xD6\xBB\xF2\xB4\xED\xCE\xF3   "},
    {RT_CLA_NOT_SUPPORT, "RT_CLA_NOT_SUPPORT           //CLA\xB2\xBB\xD6\xA7\xB3\xD6\xBB\xF2\xB4\xED\xCE\xF3   "},
    {RT_NOT_RESPONSE_DATA, "RT_NOT_RESPONSE_DATA         //\xCE\xDE\xCF\xEC\xD3\xA6\xCA\xFD\xBE\xDD        "},
    {RT_TIMEOUT_MAC_INVALID, "RT_TIMEOUT_MAC_INVALID       //\xD3\xC3\xBB\xA7\xB3\xAC\xCA\xB1\xBB\xF2\xD5\xDFMAC\xCE\xDE\xD0\xA7"},
    {RT_FUND_NOT_ENOUGH, "RT_FUND_NOT_ENOUGH           //\xD7\xCA\xBD\xF0\xB2\xBB\xD7\xE3          "},
    {RT_KEY_INDEX_NOT_SUPPORT, "RT_KEY_INDEX_NOT_SUPPORT     //\xB2\xBB\xD6\xA7\xB3\xD6\xB5\xC4\xC3\xDC\xD4\xBF\xCB\xF7\xD2\xFD  "},
    {RT_MAC_TAC_INVALID, "RT_MAC_TAC_INVALID           //\xCB\xF9\xD0\xE8MAC\xBA\xCDTAC\xB2\xBB\xBF\xC9  "},
};

const char kResponseLenFormat[] = "RT_RESPONSE_LEN_INVALID      //\xB5\xC8\xB4\xFD\xD3\xC3\xBB\xA7\xB0\xB4\xBC\xFC\xA3\xAC\xB5\xC8\xB4\xFD\xCA\xA3\xD3\xE0\xCA\xB1\xBA\xF2\xCE\xAA%d\xC3\xEB\xA3\xBB\xBB\xF2\xD5\xDFLC\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3\xA3\xACLC\xD3\xA6\xB8\xC3\xCE\xAA""0x%x\xA1\xA3";
const char kPinInvalidFormat[] = "RT_PIN_INVALID               //\xD1\xE9\xD6\xA4\xCA\xA7\xB0\xDC\xA3\xAC\xBB\xB9\xCA\xA3\xCF\xC2%d\xB4\xCE\xB3\xA2\xCA\xD4\xBB\xFA\xBB\xE1 ";
// clang-format on

// Large enough for either format filled in with any byte (at most 97 bytes with the NUL).
char g_szFormatted[128];

}  // namespace

const char* GetErrorText(ULRESULT code) {
    if (((code >> 8) & 0xFF) == 0x6C) {
        const unsigned sw2 = code & 0xFF;
        FormatText(g_szFormatted, sizeof g_szFormatted, kResponseLenFormat, static_cast<int>(sw2), sw2);
        return g_szFormatted;
    }
    if ((code & 0xFFF0) == 0x63C0) {
        FormatText(g_szFormatted, sizeof g_szFormatted, kPinInvalidFormat, static_cast<int>(code & 0xF));
        return g_szFormatted;
    }
    for (const ErrorText& e : kErrorTexts)
        if (e.code == code) return e.text;
    return "not find error code!!";
}
