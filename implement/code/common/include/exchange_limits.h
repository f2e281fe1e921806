// The fixed areas that texts, lists, commands and replies travel in between the layers, the
// registry, the keys and the plug-in modules. Callers size their areas and callees are not told
// the size, so what keeps a write inside its area is a relation between two of these numbers:
// each relation is stated here, where a change to one number breaks the build instead of a
// buffer.
#pragma once

#include <cstddef>

// --- Paths and names -----------------------------------------------------------------------
const std::size_t TSP_PATH_SIZE = 260;     // a device path with its NUL (MAX_PATH)
const std::size_t PLUGIN_PATH_SIZE = 260;  // a module's path, or a device name a module lists, with its NUL
static_assert(PLUGIN_PATH_SIZE == TSP_PATH_SIZE, "a module's device name is handled as a device path");
const std::size_t DEVICE_TYPE_TEXT_SIZE = 8;  // a provider type written with "%02d", with its NUL

// --- Lists of NUL-ended names (name_list.h) ------------------------------------------------
// A provider's list holds 127 paths of 260 characters, each with its NUL; the key check reads
// device names in an area of 127 such paths without their NULs.
const std::size_t TSP_LISTED_PATHS = 127;
const std::size_t TSP_PATH_LIST_SIZE = 33147;     // the paths one provider lists
const std::size_t DBM_DEVICE_LIST_SIZE = 33020;   // the device names the key check examines
const std::size_t DBM_KEY_LIST_SIZE = 2048;       // the accepted keys' names
const std::size_t PLUGIN_PATH_LIST_SIZE = 2600;   // the module files found, each with its NUL
const std::size_t PLUGIN_NAME_LIST_SIZE = 33147;  // the area a module lists its device names in
static_assert(TSP_PATH_LIST_SIZE == TSP_LISTED_PATHS * (TSP_PATH_SIZE + 1), "127 paths and their NULs");
static_assert(DBM_DEVICE_LIST_SIZE == TSP_LISTED_PATHS * TSP_PATH_SIZE, "127 paths without their NULs");
static_assert(PLUGIN_NAME_LIST_SIZE == TSP_PATH_LIST_SIZE, "a module lists into an area of a provider's list");
static_assert(PLUGIN_PATH_LIST_SIZE == 10 * PLUGIN_PATH_SIZE, "ten module paths of the longest kind");
static_assert(TSP_PATH_SIZE + DEVICE_TYPE_TEXT_SIZE <= DBM_KEY_LIST_SIZE, "the first accepted key is always listed");

// --- One exchange --------------------------------------------------------------------------
const std::size_t DBM_TEXT_AREA = 1024;          // a card command's text, and its reply text, with the NUL
const std::size_t TSP_COMMAND_SIZE = 1024;       // the command bytes XSendAPDU takes: 2048 hex characters
const std::size_t TSP_REPLY_SIZE = 1024;         // reply bytes of one exchange
const std::size_t TSP_REPLY_TEXT_SIZE = 2048;    // a reply as hex text: at most 1023 bytes and the NUL
const std::size_t PLUGIN_REPLY_SIZE = 1024;      // the reply area the plug-in ABI promises a module
const std::size_t TSP_FRAME_BUFFER_SIZE = 1024;  // a "C" or "R" frame, and a whole HID report
const std::size_t TSP_BOTU_READ_LENGTH = 512;    // the bytes one pass-through read asks for
static_assert(DBM_TEXT_AREA - 1 <= 2 * TSP_COMMAND_SIZE, "every command text of the api layer is sent whole");
// The api layer's own commands are short (SELECT FILE, 18 characters; READ BINARY and the
// information request at most 16): their text is written into an area of this size, the replies
// into one of DBM_TEXT_AREA, so that one exchange holds little stack.
const std::size_t DBM_COMMAND_TEXT_AREA = 64;
static_assert(DBM_COMMAND_TEXT_AREA <= DBM_TEXT_AREA, "a command's area within the text area");
static_assert(TSP_REPLY_TEXT_SIZE == 2 * TSP_REPLY_SIZE, "the text of the largest reply that fits, and its NUL");
static_assert(PLUGIN_REPLY_SIZE == TSP_REPLY_SIZE, "XSendAPDU's reply area is the one a module is promised");
static_assert(TSP_FRAME_BUFFER_SIZE <= TSP_REPLY_SIZE, "the data of any frame fits the reply bytes");
static_assert(TSP_BOTU_READ_LENGTH <= TSP_FRAME_BUFFER_SIZE, "a pass-through read lands in a frame buffer");

// The secure channel's longest command (1023 bytes) and reply (2048 bytes), as hex characters,
// and the area the device manager wraps a command into.
const std::size_t kMaxCommandHexChars = 2046;
const std::size_t kMaxReplyHexChars = 4096;
const std::size_t DTM_WRAPPED_SIZE = 2048;
static_assert(kMaxCommandHexChars + 1 <= DTM_WRAPPED_SIZE, "the longest wrapped command and its NUL");
static_assert(kMaxCommandHexChars <= 2 * TSP_COMMAND_SIZE, "a wrapped command is sent whole");
static_assert(2 * (TSP_REPLY_SIZE - 1) <= kMaxReplyHexChars, "every reply XSendAPDU delivers can be unwrapped");

// --- Opening a key and its lock ------------------------------------------------------------
const std::size_t DTM_INFO_REPLY_SIZE = 256;  // the info type 2 reply read while opening
static_assert(DTM_INFO_REPLY_SIZE > 17, "byte 17 of the reply asks for the secure channel");
const std::size_t DTM_LOCK_BASE_SIZE = 300;  // a lock's base name, made of the device path, with its NUL

// --- The key check's information file ------------------------------------------------------
const std::size_t DBM_DATA_AREA = 1024;  // the file as read, and the label and filter texts
static_assert(5u + 0xFFu < DBM_DATA_AREA, "a label of any length byte, from byte 5, and its NUL");

// --- The installed version (registry) ------------------------------------------------------
const int DBM_KEY_PATH_AREA = 260;     // the provider entry's key path
const int DBM_VALUE_AREA = 260;        // one registry value, as offered to each query
const int DBM_VERSION_AREA = 100;      // the installed version text, with its NUL
const int DBM_IMAGE_DIR_AREA = 1024;   // the directory part of "Image Path"
const int DBM_NORMALISED_AREA = 1024;  // a version written as four "%04d" numbers
static_assert(DBM_IMAGE_DIR_AREA > DBM_VALUE_AREA, "the directory of any Image Path value fits");
static_assert(DBM_NORMALISED_AREA > 4 * 11 + 3, "four numbers of any 32-bit value, three dots, the NUL");
