/*
 * Holds every fixed text the server sends or logs as char arrays, so handlers build lines by
 * joining a head, the variable part and sometimes a tail. Accented letters are hex escapes. Where
 * a letter follows an escape, the literal is split in two. The welcome and refusal heads and tails
 * wrap a callsign. The three admin list headers are each followed on the wire by a count, then
 * that many lines starting with the matching entry prefix.
 */
#pragma once

// Every text the server sends or logs, byte for byte in Windows-1252 ("\xE9" is é, "\xE0" is à,
// "\xB0" is °). Kept in one place so a wording can be checked against what clients expect.

namespace kel::texts {

// Default value of ServerState::serverTitle, which start-up settings may replace.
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
inline constexpr char kLogQuoteCut[] = "... (";
inline constexpr char kLogQuoteBytes[] = " bytes)";
inline constexpr char kLogPacketErrorsHeldBack[] = " packet errors not logged (handle ";
inline constexpr char kLogClosedOn[] = "ferm\xE9 le ";
inline constexpr char kLogFlightPlansUpdated[] = "liste FP mise \xE0 jour le";

// Window.
inline constexpr char kListenLabel[] = "listen:";
// Also the prefix of the running label: AdvanceZulu sets the label to this text followed directly
// by the zulu time text.
inline constexpr char kZuluLabelInitial[] = "zulu";
// Shown by AdvanceZulu on each tick while the zulu clock is stopped.
inline constexpr char kZuluLabelInactive[] = "inactive";

// Logins.
inline constexpr char kRefused[] = "$ERserver:connexion refus\xE9" "e";
inline constexpr char kMeteoAlreadyConnected[] = "$ERserver:meteo d\xE9j\xE0 connect\xE9";
inline constexpr char kAdminAlreadyConnected[] = "$ERserver:administrateur d\xE9j\xE0 connect\xE9";
inline constexpr char kControlAIAlreadyConnected[] = "$ERserver:control AI d\xE9j\xE0 connect\xE9";
inline constexpr char kMeteoWelcome[] = "#TMserver:METO:KEL-MORANT connexion accept\xE9" "e:";
inline constexpr char kAdminWelcome[] = "#TMserver:ADMINISTRATEUR:KEL-MORANT connexion accept\xE9" "e:";
inline constexpr char kControlAIWelcome[] = "#TMserver:AI:KEL-MORANT connexion accept\xE9" "e:";
// Station welcome is head + callsign + tail, as the cluster tests expect for both pilots and
// controllers.
inline constexpr char kStationWelcomeHead[] = "#TMserver:";
inline constexpr char kStationWelcomeTail[] = ":KEL-MORANT connexion accept\xE9" "e";
// Duplicate refusal is head + callsign + tail.
inline constexpr char kDuplicateHead[] = "$ERserver:";
inline constexpr char kDuplicateTail[] = ":callsign d\xE9j\xE0 pr\xE9sent";

// Administrator feed.
inline constexpr char kNewPilotList[] = "$ADMIN:KEL-MORANT:NEWPLIST:";
inline constexpr char kPilotListEntry[] = "$ADMIN:KEL-MORANT:PLIST:";
inline constexpr char kNewAtcList[] = "$ADMIN:KEL-MORANT:NEWALIST:";
inline constexpr char kAtcListEntry[] = "$ADMIN:KEL-MORANT:ALIST:";
inline constexpr char kNewMetarList[] = "$ADMIN:KEL-MORANT:NEWMLIST:";
inline constexpr char kMetarListEntry[] = "$ADMIN:KEL-MORANT:MLIST:";
inline constexpr char kAdminFailure[] = "$ADMIN:FAILURE:";

// Flight plans.
inline constexpr char kFlightPlanAckHead[] = "$ACUDEPOT:";
inline constexpr char kFlightPlanAckTail[] = ":FP d\xE9pos\xE9";
inline constexpr char kFlightPlan[] = "$FP";
inline constexpr char kFlightPlanHandBack[] = "$FPDEPOT:";
inline constexpr char kStoredFlightPlan[] = "$DEPOTFP:";
inline constexpr char kAllStoredPlans[] = "TOUS";

// Weather and simulated time.
inline constexpr char kMetarLine[] = "METAR:";
inline constexpr char kZuluLine[] = "ZULU:";
// Sent only to the administrator when the zulu clock is stopped; pilots are not told.
inline constexpr char kZuluInactive[] = "$ADMIN:KEL-MORANT:ZULU INACTIVE";

// Packet errors show this in place of a password.
inline constexpr char kMaskedPassword[] = "***";

}  // namespace kel::texts
