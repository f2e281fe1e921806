// How the update tool calls each export, for every program that makes the calls: the runner
// under Wine, gandrel-sim's host backend (the same code as shared objects) and the probe. Plain
// C++: the address is whatever the loader handed back (FARPROC, or dlsym's void*).
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32) && !defined(_WIN64)
#define GANDREL_EXPORT_CALL __cdecl
#else
#define GANDREL_EXPORT_CALL
#endif

namespace bridge {

typedef int(GANDREL_EXPORT_CALL* CheckKeyExistFn)();
typedef int(GANDREL_EXPORT_CALL* GandrelVersionFn)(const char*);  // Gandrel's QOR_Gandrel reads its text
typedef int(GANDREL_EXPORT_CALL* TessaryVersionFn)(char*);        // Tessary's may rewrite it in place

template <typename Fn, typename Address>
Fn ExportAs(Address address) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(address));
}

// One call as the update tool makes it: CheckKeyExist with nothing; QOR_Gandrel with the text,
// or null where argument is; Tessary's with a writable copy of it, whose text up to its first
// NUL *after then holds (after may be null).
template <typename Address>
int CallExport(const std::string& library, const std::string& exportName, Address address, const std::string* argument,
               std::string* after) {
    if (exportName == "CheckKeyExist") return ExportAs<CheckKeyExistFn>(address)();
    if (library == "Gandrel") return ExportAs<GandrelVersionFn>(address)(argument ? argument->c_str() : nullptr);
    std::vector<char> buffer;
    if (argument) buffer.assign(argument->begin(), argument->end());
    buffer.push_back('\0');
    const int result = ExportAs<TessaryVersionFn>(address)(argument ? buffer.data() : nullptr);
    if (after) *after = buffer.data();
    return result;
}

}  // namespace bridge
