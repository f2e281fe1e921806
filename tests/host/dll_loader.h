// Loads a built library (.so) the way the update tool loads the DLL: by path, then its exports
// by their plain names. Each load builds the library's static objects afresh, so a test lays out
// the simulated machine first.
#pragma once

#include <dlfcn.h>

#include <string>

#ifndef GANDREL_BIN_DIR
#error "GANDREL_BIN_DIR must name the folder with Gandrel.so and Tessary.so"
#endif

class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::string& name) {
        const std::string path = std::string(GANDREL_BIN_DIR) + "/" + name + ".so";
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) m_error = dlerror();
    }
    ~LoadedLibrary() {
        if (m_handle) dlclose(m_handle);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool loaded() const { return m_handle != nullptr; }
    const std::string& error() const { return m_error; }

    template <typename F>
    F Export(const char* name) const {
        return m_handle ? reinterpret_cast<F>(dlsym(m_handle, name)) : nullptr;
    }
    bool HasExport(const char* name) const { return m_handle && dlsym(m_handle, name) != nullptr; }

private:
    void* m_handle = nullptr;
    std::string m_error;
};
