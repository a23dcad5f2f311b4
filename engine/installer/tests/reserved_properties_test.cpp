/*
 * Checks the reserved-property filter: whole names match in any letter case, while a trailing
 * blank, an empty name or an unlisted name such as TARGETDIR is not reserved.
 */
#include <gtest/gtest.h>

#include "engine/installer/reserved_properties.h"

namespace {

TEST(ReservedProperties, FilterInAnyLetterCase) {
  struct Case { const char* name; bool reserved; };
  const Case cases[] = {
      {"ALLUSERS", true},  {"allusers", true},   {"AllUsers", true},   {"SUPPORTDIR", true},
      {"SourceDir", true}, {"SOURCEDIR", true},  {"msilogging", true}, {"SOURCEDIRPRODUCT", true},
      {"TARGETDIR", false}, {"targetdir", false}, {"INSTALLDIR", false}, {"", false},
      {"ALLUSERS ", false}, {"MSIDISABLEEEUI", true},
  };
  for (const Case& c : cases) EXPECT_EQ(engine::installer::IsReservedProperty(c.name), c.reserved) << c.name;
}

// Pins the list length to catch entries lost or added.
TEST(ReservedProperties, ListHasItsEntries) { EXPECT_EQ(engine::installer::ReservedPropertyCount(), 202u); }

}  // namespace
