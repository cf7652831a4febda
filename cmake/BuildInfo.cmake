# Writes the source file that holds what the build fixes: the version, the build date and the update
# server. Run at every build; the file is replaced only when its text changes (once a day at most), so
# nothing else is rebuilt. The date honours SOURCE_DATE_EPOCH for reproducible builds.
string(TIMESTAMP BUILD_DATE "%m/%d/%Y" UTC)
math(EXPR MINOR "${VERSION_MINOR} + 0")
set(TEXT "// Written by the build (cmake/BuildInfo.cmake); do not edit.
#include \"setup/BuildInfo.h\"

const int ProgramVersionMajor = ${VERSION_MAJOR};
const int ProgramVersionMinor = ${MINOR};
const int ProgramReleaseNumber = ${VERSION_RELEASE};
const char* const ProgramBuildDate = \"${BUILD_DATE}\";
const char* const UpdateServerBase = \"${UPDATE_BASE}\";
")
file(WRITE "${OUTPUT}.tmp" "${TEXT}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
