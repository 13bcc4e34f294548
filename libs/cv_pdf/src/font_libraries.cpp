// Loading the font libraries on first need, and the writer's calls forwarded into them.

#include "font_libraries.hpp"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H
#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>

// Every function of a library that the writer calls: its result, name, parameters and the
// arguments that pass them on. The program's own definitions of these names forward to the
// loaded library; a function missing here is a link error, not a crash.
#define CV_FREETYPE_FUNCTIONS(X)                                                                                       \
  X(FT_Error, FT_Init_FreeType, (FT_Library * a), (a))                                                                 \
  X(FT_Error, FT_Done_FreeType, (FT_Library a), (a))                                                                   \
  X(FT_Error, FT_New_Memory_Face, (FT_Library a, const FT_Byte* b, FT_Long c, FT_Long d, FT_Face* e), (a, b, c, d, e)) \
  X(FT_Error, FT_Done_Face, (FT_Face a), (a))                                                                          \
  X(FT_Error, FT_Load_Sfnt_Table, (FT_Face a, FT_ULong b, FT_Long c, FT_Byte * d, FT_ULong * e), (a, b, c, d, e))      \
  X(FT_Error, FT_Select_Charmap, (FT_Face a, FT_Encoding b), (a, b))                                                   \
  X(const char*, FT_Get_Postscript_Name, (FT_Face a), (a))                                                             \
  X(void*, FT_Get_Sfnt_Table, (FT_Face a, FT_Sfnt_Tag b), (a, b))                                                      \
  X(FT_ULong, FT_Get_First_Char, (FT_Face a, FT_UInt * b), (a, b))                                                     \
  X(FT_ULong, FT_Get_Next_Char, (FT_Face a, FT_ULong b, FT_UInt * c), (a, b, c))                                       \
  X(FT_Error, FT_Get_Advance, (FT_Face a, FT_UInt b, FT_Int32 c, FT_Fixed * d), (a, b, c, d))

// The subsetter's library brings HarfBuzz itself along; both are looked up through it.
#define CV_HARFBUZZ_FUNCTIONS(X)                                                                               \
  X(hb_blob_t*, hb_blob_create, (const char* a, unsigned b, hb_memory_mode_t c, void* d, hb_destroy_func_t e), \
    (a, b, c, d, e))                                                                                           \
  X(void, hb_blob_destroy, (hb_blob_t * a), (a))                                                               \
  X(const char*, hb_blob_get_data, (hb_blob_t * a, unsigned* b), (a, b))                                       \
  X(hb_face_t*, hb_face_create, (hb_blob_t * a, unsigned b), (a, b))                                           \
  X(void, hb_face_destroy, (hb_face_t * a), (a))                                                               \
  X(hb_blob_t*, hb_face_reference_blob, (hb_face_t * a), (a))                                                  \
  X(void, hb_set_add, (hb_set_t * a, hb_codepoint_t b), (a, b))                                                \
  X(hb_subset_input_t*, hb_subset_input_create_or_fail, (void), ())                                            \
  X(void, hb_subset_input_destroy, (hb_subset_input_t * a), (a))                                               \
  X(hb_set_t*, hb_subset_input_glyph_set, (hb_subset_input_t * a), (a))                                        \
  X(hb_set_t*, hb_subset_input_unicode_set, (hb_subset_input_t * a), (a))                                      \
  X(hb_set_t*, hb_subset_input_set, (hb_subset_input_t * a, hb_subset_sets_t b), (a, b))                       \
  X(void, hb_subset_input_set_flags, (hb_subset_input_t * a, unsigned b), (a, b))                              \
  X(hb_face_t*, hb_subset_or_fail, (hb_face_t * a, const hb_subset_input_t* b), (a, b))

#define CV_FONTCONFIG_FUNCTIONS(X)                                                                                  \
  X(FcBool, FcInit, (void), ())                                                                                     \
  X(FcPattern*, FcPatternCreate, (void), ())                                                                        \
  X(void, FcPatternDestroy, (FcPattern * a), (a))                                                                   \
  X(FcBool, FcPatternAddString, (FcPattern * a, const char* b, const FcChar8* c), (a, b, c))                        \
  X(FcBool, FcPatternAddInteger, (FcPattern * a, const char* b, int c), (a, b, c))                                  \
  X(FcBool, FcPatternAddBool, (FcPattern * a, const char* b, FcBool c), (a, b, c))                                  \
  X(FcResult, FcPatternGetString, (const FcPattern* a, const char* b, int c, FcChar8** d), (a, b, c, d))            \
  X(FcResult, FcPatternGetInteger, (const FcPattern* a, const char* b, int c, int* d), (a, b, c, d))                \
  X(FcResult, FcPatternGetCharSet, (const FcPattern* a, const char* b, int c, FcCharSet** d), (a, b, c, d))         \
  X(FcBool, FcConfigSubstitute, (FcConfig * a, FcPattern * b, FcMatchKind c), (a, b, c))                            \
  X(void, FcDefaultSubstitute, (FcPattern * a), (a))                                                                \
  X(FcFontSet*, FcFontSort, (FcConfig * a, FcPattern * b, FcBool c, FcCharSet * *d, FcResult * e), (a, b, c, d, e)) \
  X(void, FcFontSetDestroy, (FcFontSet * a), (a))                                                                   \
  X(FcBool, FcCharSetHasChar, (const FcCharSet* a, FcChar32 b), (a, b))

namespace cv::pdf {

namespace {

#define CV_INDEX(ret, name, params, args) k_##name,
#define CV_NAME(ret, name, params, args) #name,
#define CV_ONE(ret, name, params, args) +1

enum Function : std::size_t {
  CV_FREETYPE_FUNCTIONS(CV_INDEX) CV_HARFBUZZ_FUNCTIONS(CV_INDEX) CV_FONTCONFIG_FUNCTIONS(CV_INDEX) kFunctions
};
constexpr const char* kNames[kFunctions] = {CV_FREETYPE_FUNCTIONS(CV_NAME) CV_HARFBUZZ_FUNCTIONS(CV_NAME)
                                                CV_FONTCONFIG_FUNCTIONS(CV_NAME)};
constexpr std::size_t kFreetypeCount = 0 CV_FREETYPE_FUNCTIONS(CV_ONE);
constexpr std::size_t kHarfbuzzCount = 0 CV_HARFBUZZ_FUNCTIONS(CV_ONE);

// The functions' addresses in the loaded libraries, each written once before its library is
// marked ready.
void* addresses[kFunctions] = {};

struct Library {
  const char* soname;
  std::size_t first, end;  // its functions
  enum State { untried, ready, unavailable };
  std::atomic<State> state;
};

Library libraries[] = {
    {"libfreetype.so.6", 0, kFreetypeCount, {Library::untried}},
    {"libharfbuzz-subset.so.0", kFreetypeCount, kFreetypeCount + kHarfbuzzCount, {Library::untried}},
    {"libfontconfig.so.1", kFreetypeCount + kHarfbuzzCount, kFunctions, {Library::untried}},
};
std::mutex loading;

// Whether a failed load ran out of memory: the loader says so in its message, with the C
// library's text for the error (in the language of the process) or its own "out of memory".
bool short_of_memory(const char* message) {
  if (message == nullptr) return false;
  const std::string_view m(message);
  char buffer[128];
  const std::string_view enomem(strerror_r(ENOMEM, buffer, sizeof buffer));
  return m.find("out of memory") != std::string_view::npos ||
         (!enomem.empty() && m.find(enomem) != std::string_view::npos);
}

}  // namespace

bool font_library_ready(FontLibrary which) {
  Library& lib = libraries[static_cast<std::size_t>(which)];
  if (const auto s = lib.state.load(std::memory_order_acquire); s != Library::untried) return s == Library::ready;
  std::lock_guard lock(loading);
  if (const auto s = lib.state.load(std::memory_order_relaxed); s != Library::untried) return s == Library::ready;
  void* handle = dlopen(lib.soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (short_of_memory(dlerror())) throw std::bad_alloc();
    lib.state.store(Library::unavailable, std::memory_order_release);
    return false;
  }
  for (std::size_t f = lib.first; f < lib.end; ++f) {
    addresses[f] = dlsym(handle, kNames[f]);
    if (addresses[f] == nullptr) {
      // Another build of the library than the program was made for: as though it were missing.
      // It stays loaded; nothing of it is called.
      lib.state.store(Library::unavailable, std::memory_order_release);
      return false;
    }
  }
  lib.state.store(Library::ready, std::memory_order_release);
  return true;
}

}  // namespace cv::pdf

// The forwards. They take the libraries' own names and are kept inside the program (hidden), so
// that a library which the window toolkit loads with the program keeps calling its own
// functions, never these.
#define CV_FORWARD(ret, name, params, args)                                                                            \
  extern "C" ret name params { return reinterpret_cast<decltype(&name)>(cv::pdf::addresses[cv::pdf::k_##name]) args; } \
  asm(".hidden " #name);

CV_FREETYPE_FUNCTIONS(CV_FORWARD)
CV_HARFBUZZ_FUNCTIONS(CV_FORWARD)
CV_FONTCONFIG_FUNCTIONS(CV_FORWARD)
