#pragma once
// Who the program says it is: product, version, caption and About texts.
namespace quorvane::ui {

inline constexpr char kProductName[] = "Quorvane";
inline constexpr char kProgramVersion[] = "1.20.15.4135";
inline constexpr char kCaptionWithVersion[] = "Quorvane 1.20.15.4135";
inline constexpr char kProgramRegistryKey[] = "Software\\Quorvane";
inline constexpr char kSupportedSystemsText[] =
    "Windows XP, Windows 2000, Windows Vista, Windows 7, Windows 8/8.1";
inline constexpr char kSupportedBitsText[] =
    "Bits: Product supports both x86 and x64 for all supported operating systems";
inline constexpr char kContactText[] = "Contact: support@quorvane.example";
inline constexpr char kWebSite[] = "https://quorvane.example/";

}  // namespace quorvane::ui
