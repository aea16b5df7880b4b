/*
 * Lists the family names fontconfig knows, holding one lock for the whole query and freeing what
 * fontconfig allocated before returning.
 */
#include "host/FontManager.h"

#include <fontconfig/fontconfig.h>

#include <mutex>

namespace kelmar::host::FontManager {

std::set<std::string> availableFontFamilies() {
  // fontconfig's process-wide configuration is set up and refreshed under one lock.
  static std::mutex mutex;
  std::lock_guard guard(mutex);
  std::set<std::string> families;
  if (!FcInit()) return families;
  FcInitBringUptoDate();
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  // An empty pattern matches every font, and null asks the current configuration.
  FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  if (fonts) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      // The text belongs to the font's pattern, so it is copied into the set before
      // FcFontSetDestroy.
      for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n)
        families.insert(reinterpret_cast<const char*>(family));
    }
    FcFontSetDestroy(fonts);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return families;
}

}  // namespace kelmar::host::FontManager
