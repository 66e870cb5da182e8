// The frei0r plug-in as a host loads it: by path, with dlopen, its functions looked up by name.
#pragma once

#include <dlfcn.h>

extern "C" {
#include <frei0r.h>
}

#include <string>

namespace quillmote::test {

// Opens a plug-in library and keeps the address of each interface function, so that tests call it
// without linking to it. Load has to succeed before a pointer is called, and instances have to be
// destructed before this object goes, since its destructor ends the plug-in and unloads its code.
// The Set and Get helpers pass the address of a local frei0r value with the parameter's index.
struct Frei0rPlugin {
  void* library = nullptr;
  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*pluginInfo)(f0r_plugin_info_t*) = nullptr;
  void (*paramInfo)(f0r_param_info_t*, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*) = nullptr;

  // Loads the library and every function of the interface; false with the reason.
  bool Load(const std::string& path, std::string* why) {
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      *why = dlerror();
      return false;
    }
    bool all = true;
    // The member's own type drives the cast: &init is an int (**)(), and one pointer less gives
    // int (*)().
    auto find = [&](auto* fn, const char* name) {
      *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(dlsym(library, name));
      all = all && *fn != nullptr;
    };
    find(&init, "f0r_init");
    find(&deinit, "f0r_deinit");
    find(&pluginInfo, "f0r_get_plugin_info");
    find(&paramInfo, "f0r_get_param_info");
    find(&construct, "f0r_construct");
    find(&destruct, "f0r_destruct");
    find(&setParam, "f0r_set_param_value");
    find(&getParam, "f0r_get_param_value");
    find(&update, "f0r_update");
    if (!all)
      *why = "a function of the frei0r interface is missing";
    // The && keeps init from being called through a null pointer when a lookup failed.
    return all && init() == 1;
  }
  ~Frei0rPlugin() {
    if (library != nullptr) {
      if (deinit != nullptr)
        deinit();
      // Comes after deinit, whose code lies in the library.
      dlclose(library);
    }
  }

  void SetBool(f0r_instance_t instance, int index, bool on) {
    f0r_param_bool value = on ? 1.0 : 0.0;
    setParam(instance, &value, index);
  }
  void SetString(f0r_instance_t instance, int index, const char* text) {
    f0r_param_string value = const_cast<char*>(text);
    setParam(instance, &value, index);
  }
  std::string GetString(f0r_instance_t instance, int index) {
    f0r_param_string value = nullptr;
    getParam(instance, &value, index);
    // A std::string can't be built from a null pointer.
    return value != nullptr ? value : "(null)";
  }
  double GetBool(f0r_instance_t instance, int index) {
    // Neither 0.0 nor 1.0, so a getter that writes nothing fails a comparison with either.
    f0r_param_bool value = -1;
    getParam(instance, &value, index);
    return value;
  }
};

}  // namespace quillmote::test
