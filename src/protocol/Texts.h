#pragma once

// Every text the server sends or logs, byte for byte in Windows-1252 ("\xE9" is é, "\xE0" is à,
// "\xB0" is °). Kept in one place so a wording can be checked against what clients expect.

namespace kel::texts {

inline constexpr char kServerTitle[] = "Kel-morant_2.81";
inline constexpr char kServerName[] = "KEL-MORANT";

// Operations log.
inline constexpr char kLogStars[] = "*******************";
inline constexpr char kLogOpenedOn[] = "ouvert le ";
inline constexpr char kLogAt[] = " \xE0 ";
inline constexpr char kLogContinued[] = "suite du log ... ";
inline constexpr char kLogEllipsis[] = "...";
inline constexpr char kLogConnected[] = " connected";
inline constexpr char kLogDisconnected[] = " disconnected";
inline constexpr char kLogError[] = " error ";
inline constexpr char kLogPacketError[] = ": erreur paquet  ";
inline constexpr char kLogClosedOn[] = "ferm\xE9 le ";
inline constexpr char kLogFlightPlansUpdated[] = "liste FP mise \xE0 jour le";

// Window.
inline constexpr char kListenLabel[] = "listen:";
inline constexpr char kZuluLabelInitial[] = "zulu";
inline constexpr char kZuluLabelInactive[] = "inactive";

// Packet errors show this in place of a password.
inline constexpr char kMaskedPassword[] = "***";

}  // namespace kel::texts
