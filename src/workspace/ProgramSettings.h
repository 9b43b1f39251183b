// Fixed settings of the program: the maker's addresses and the help page's file name. The two
// addresses come from the build (CMake cache variables TESSIVANE_WEBSITE_URL and
// TESSIVANE_SUPPORT_MAIL) so a packager can point them elsewhere without touching the code.
#pragma once

namespace tessivane::workspace {

#ifndef TESSIVANE_WEBSITE_URL
#define TESSIVANE_WEBSITE_URL "https://www.quorvell.example/"
#endif
#ifndef TESSIVANE_SUPPORT_MAIL
#define TESSIVANE_SUPPORT_MAIL "support@quorvell.example"
#endif

inline constexpr const char* kWebSiteUrl = TESSIVANE_WEBSITE_URL;
inline constexpr const char* kSupportMail = TESSIVANE_SUPPORT_MAIL;
// The help page, beside the executable or in the installed data folder (medialib/InstallLayout.h).
inline constexpr const char* kHelpFileName = "help.html";
// The reverse-DNS name of the desktop entry, the AppStream data and the icon.
#ifndef TESSIVANE_APP_ID
#define TESSIVANE_APP_ID "com.quorvell.Tessivane"
#endif
inline constexpr const char* kAppId = TESSIVANE_APP_ID;
// The library folder inside the program folder.
inline constexpr const char* kLibraryFolderName = "Common Files";
inline constexpr const char* kProductName = "Quorvell Tessivane";
inline constexpr const char* kVersionText = "Version 4.0";
// QSettings organisation and application.
inline constexpr const char* kSettingsOrganization = "Quorvell";
inline constexpr const char* kSettingsApplication = "Quorvell Tessivane";

}  // namespace tessivane::workspace
