# g++ 12's optimiser reports a memcpy in the standard library's char_traits.h, inlined
# from std::string's own code (a literal joined to a string, an insert or a replace at
# the front), whose bound lies beyond the largest object there can be: a false positive
# of its range analysis, on a path that the string's length checks before it rule out.
# The one report comes under whichever of four names is on first (-Wstringop-overflow,
# then -Warray-bounds, -Wrestrict, -Wstringop-overread: silencing one shows the next),
# so all four are silenced. It arises only in an optimised build (scripts/bench's
# release build printed 39 of them, in the sources below), never in CI's unoptimised
# one. Silenced for those sources alone, and only for that compiler's optimised builds,
# so a report of the kind anywhere else still shows. A new source that meets it joins
# the list: "<folder of its target>|<source there>".
set(_kelmar_gcc12_string_false_positives
  "src|base/AtomicFile.cpp"
  "src|base/ByteCountFormatter.cpp"
  "src|platform/ItemReplacement.cpp"
  "src|platform/ProcessOpenFiles.cpp"
  "src/baseline|SteamBaselineRuntime.cpp"
  "src/baseline|SteamBaselineRuntimeProgressLog.cpp"
  "src/components|RuntimeComponentSeedDelta.cpp"
  "src/components|RuntimeComponentStore.cpp"
  "src/core|WineRegistryFile.cpp"
  "src/graphics/prefix|LegacyGraphicsMigration.cpp"
  "src/graphics/prefix|RegistryDefaults.cpp"
  "src/graphics/wiring|GraphicsBackendRoutingTable.cpp"
  "src/history|LocalCompatibilityRunSessionGrouper.cpp"
  "src/host|SteamInstaller.cpp"
  "src/launch|D3D12On7GuardService.cpp"
  "src/localization|PrintfFormat.cpp"
  "src/nwjs|NWJSRuntimeComponentDigestCache.cpp"
  "src/nwjs/detector|NWJSRuntimeLaunchOptions.cpp"
  "src/steam|WineProcessScope.cpp"
  "src/steam/flow|SteamLaunchEnvironment.cpp"
  "src/ui|detail/GameDetailRowRules.cpp"
  "src/ui|home/HomePresentation.cpp"
  "src/webview2|WebView2LaunchSupport.cpp"
)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13
   AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  foreach(entry IN LISTS _kelmar_gcc12_string_false_positives)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 folder)
    list(GET fields 1 source)
    set_property(SOURCE ${PROJECT_SOURCE_DIR}/${folder}/${source} DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}
      APPEND PROPERTY COMPILE_OPTIONS -Wno-stringop-overflow -Wno-array-bounds -Wno-restrict -Wno-stringop-overread)
  endforeach()
endif()
