// Announces the overlay's source class; the last step of a successful load.
#include <OBSApi.h>

#include "source/OstvelThanksImage.h"
#include "source/Registration.h"

namespace {

constexpr char16_t SourceClassName[] = u"NebrinVelnor点歌插件";
constexpr char16_t SourceDisplayName[] = u"Velnor点歌插件";

}  // namespace

bool RegisterSourceClasses() {
  return API->RegisterSourceClass(SourceClassName, SourceDisplayName, CreateThanksImage,
                                  ConfigureTextSource);
}
