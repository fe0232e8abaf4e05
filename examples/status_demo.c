/* Loads the hardware build with dlopen and prints what it answers: the build,
   a few status codes with their texts, and the hashes of a few devices. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

/* These signatures are matched to the library only by the casts below, so a wrong argument type or
   width compiles without complaint and misbehaves at the call. */
typedef int (*IdentityFn)(void);
typedef char* (*NameFn)(int32_t, char*, uint32_t);
typedef char* (*DescriptionFn)(int32_t, char*, int32_t);
typedef int (*EncodeFn)(int32_t, const char*, const char*, uint32_t*);

int main(int argc, char** argv) {
  /* A name without a slash is looked up on the loader's search path, not in the current directory;
     pass "./name" for a local build. */
  const char* path = argc > 1 ? argv[1] : "libQORV_TarvaneTools.so";
  void* lib = dlopen(path, RTLD_NOW);
  if (!lib) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 1;
  }
  IdentityFn isSimulation = (IdentityFn)dlsym(lib, "c_qorv_tarvane6_is_simulation");
  IdentityFn isReplay = (IdentityFn)dlsym(lib, "c_qorv_tarvane6_is_replay");
  NameFn name = (NameFn)dlsym(lib, "c_qorv_tarvane_get_status_string");
  DescriptionFn description = (DescriptionFn)dlsym(lib, "c_Logger_GetShortDescription");
  EncodeFn encode = (EncodeFn)dlsym(lib, "c_qorv_tarvane6_encode_device");
  /* All five pointers are checked before the first call, because calling a null one would crash. */
  if (!isSimulation || !isReplay || !name || !description || !encode) {
    fprintf(stderr, "%s lacks an export: %s\n", path, dlerror());
    return 1;
  }

  printf("build: simulation=%d replay=%d\n", isSimulation(), isReplay());

  static const int32_t codes[] = {0, 1000, 10001, -1001, -1003, -10012, -4242};
  char nameText[64];
  char descriptionText[256];
  for (size_t i = 0; i < sizeof codes / sizeof codes[0]; ++i) {
    /* Both calls run before printf formats anything, in unspecified order, so each gets its own
       buffer. */
    printf("%7d %s: %s\n", codes[i], name(codes[i], nameText, sizeof nameText),
           description(codes[i], descriptionText, sizeof descriptionText));
  }

  static const struct {
    const char* model;
    int32_t device;
  } devices[] = {{"Drakmor", 1}, {"Quellis", 5}, {"Pinnix", 2}, {"auklin 2", 3}};
  for (size_t i = 0; i < sizeof devices / sizeof devices[0]; ++i) {
    /* Starting from 0 keeps the printed hash defined even if encode fails without writing it. */
    uint32_t hash = 0;
    int status = encode(devices[i].device, devices[i].model, "", &hash);
    printf("device hash of %s %d: 0x%08X (status %d)\n", devices[i].model, devices[i].device, hash, status);
  }
  /* The function pointers are invalid once the library is unloaded, so this comes after the last
     call. */
  dlclose(lib);
  return 0;
}
