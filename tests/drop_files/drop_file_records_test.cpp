#include "drop_files/drop_file_records.h"

#include <gtest/gtest.h>

#include "door_kit/session/records.h"

namespace {

using drop_files::BridgedLine;
using drop_files::CommKind;
using drop_files::DropFileCaller;
using drop_files::DropFormat;

DropFileCaller doorSysCaller() {
    DropFileCaller c;
    c.format = DropFormat::doorSys;
    c.comm = CommKind::serial;
    c.comPort = 2;
    c.baudRate = 19200;
    c.node = 5;
    c.name = "Dark Phoenix, with a handle longer than thirty";
    c.location = "Rotterdam";
    c.lastCall = "03/06/94";
    c.securityLevel = 90;
    c.timeLeft = 2712;
    c.ansi = true;
    c.sysopAvailable = true;
    c.callsTotal = 1287;
    c.filesUploaded = 342;
    c.filesDownloaded = 1204;
    c.bytesUploaded = 1024.0 * 47083;
    c.bytesDownloaded = 1024.0 * 147686;
    c.bytesDownloadedToday = 1048576;
    c.bytesLeft = 4194304;
    c.messagesLeft = 815;
    return c;
}

TEST(BridgedRecords, CallerRecordHoldsWhatTheFileCarried) {
    auto r = drop_files::bridgedRecords(doorSysCaller(), 1, BridgedLine{false, 2}, "");
    ASSERT_EQ(r.user.size(), 1453u);
    auto u = session::decodeUser(r.user.data());
    EXPECT_EQ(u.callerHandle.str(), "Dark Phoenix, with a handle lo") << "cut to the field's 30";
    EXPECT_EQ(u.location, "Rotterdam");
    EXPECT_EQ(u.lastCall, "03/06/94");
    EXPECT_EQ(u.securityLevel, 90);
    EXPECT_EQ(u.timeLeft, 2712);
    EXPECT_EQ(u.terminalMode.str(), "ANS");
    EXPECT_EQ(u.sysopAvailable, 1);
    EXPECT_EQ(u.callsTotal, 1287);
    EXPECT_EQ(u.filesUploaded, 342);
    EXPECT_EQ(u.filesDownloaded, 1204);
    EXPECT_EQ(u.bytesUploaded, 1024.0 * 47083);
    EXPECT_EQ(u.bytesDownloaded, 1024.0 * 147686);
    EXPECT_EQ(u.bytesDownloadedToday, 1048576);
    EXPECT_EQ(u.bytesLeft, 4194304);
    EXPECT_EQ(u.messagesPosted, 815);
    EXPECT_EQ(u.baudRate, 19200);
    EXPECT_EQ(u.recordNode, 5) << "the BBS's own number";
    EXPECT_EQ(u.localMode, 0);
}

// A BBS's text is shown, never obeyed: its control characters (1 is the
// door's pause, 27 starts a sequence) become "?"; code page 437's glyphs
// and the colour codes of a handle stay as they are.
TEST(BridgedRecords, ControlCharactersOfTheHostsTextsBecomeQuestionMarks) {
    auto c = doorSysCaller();
    c.name = "\x01" "Dark\x1b[2J @X0EPhoenix\x7f";
    c.location = "Rotterdam\r\x1a\xFE";
    c.lastCall = "03\x08/94";
    auto u = session::decodeUser(drop_files::bridgedRecords(c, 1, BridgedLine{false, 2}, "").user.data());
    EXPECT_EQ(u.callerHandle.str(), "?Dark?[2J @X0EPhoenix?");
    EXPECT_EQ(u.location, "Rotterdam??\xFE");
    EXPECT_EQ(u.lastCall, "03?/94");
}

// DOOR.SYS's conferences are the caller's access code (the status screen's
// ACCESS) where they fit the field's 9 characters whole; a longer list
// leaves it empty, and a control character shows as "?".
TEST(BridgedRecords, ConferencesThatFitTheFieldAreTheAccessCode) {
    for (auto [conferences, access] : {std::pair{"B", "B"}, std::pair{"", ""}, std::pair{"ABCDEFGHI", "ABCDEFGHI"},
                                       std::pair{"1,2,3,4,5,6", ""}, std::pair{"\x01" "b", "?b"}}) {
        SCOPED_TRACE(conferences);
        auto c = doorSysCaller();
        c.conferences = conferences;
        auto u = session::decodeUser(drop_files::bridgedRecords(c, 1, BridgedLine{false, 2}, "").user.data());
        EXPECT_EQ(u.conferenceAccess.str(), access);
    }
}

TEST(BridgedRecords, WhatNoFileCarriesIsNeutral) {
    DropFileCaller c;
    c.format = DropFormat::door32;
    auto r = drop_files::bridgedRecords(c, 7, BridgedLine{true, 0}, "");
    auto u = session::decodeUser(r.user.data());
    EXPECT_EQ(u.ratioMode, 4) << "ratio shown as disabled";
    EXPECT_EQ(u.conferenceAccess.str(), "");
    EXPECT_EQ(u.lastCall, "        ") << "keeps the status screen's columns";
    EXPECT_EQ(u.terminalMode.str(), "ASC");
    EXPECT_EQ(u.sysopAvailable, 0);
    EXPECT_EQ(u.statusLineOn, 1);
    EXPECT_EQ(u.captureOn, 0);
    EXPECT_EQ(u.localMode, 1);
    EXPECT_EQ(u.recordNode, 7) << "the command line's node when the file has none";
    EXPECT_EQ(u.timeLimit, 0);
    EXPECT_EQ(u.timeTotal, 0);
    EXPECT_EQ(u.flagS | u.flagF | u.sysopChatted | u.carrierLost | u.chatRequested, 0);
}

// The door's records in drive Z:, the capture straight in the sysop's
// folder; without one, capture is off and Alt-Q's goes to the door's folder.
TEST(BridgedRecords, ConfigPointsTheRecordsAtDriveZAndTheCaptureAtTheSysopsFolder) {
    auto off = drop_files::bridgedRecords(doorSysCaller(), 1, BridgedLine{false, 2}, "");
    EXPECT_EQ(session::decodeConfig(off.config.data()).capturePath, ".");
    EXPECT_EQ(session::decodeUser(off.user.data()).captureOn, 0);
    auto r = drop_files::bridgedRecords(doorSysCaller(), 1, BridgedLine{false, 2}, "/srv/bbs/capture");
    ASSERT_EQ(r.config.size(), 10000u);
    auto cfg = session::decodeConfig(r.config.data());
    EXPECT_EQ(cfg.doorFilesPath, "Z:");
    EXPECT_EQ(cfg.capturePath, "/srv/bbs/capture");
    EXPECT_EQ(cfg.comPort, 2);
    EXPECT_EQ(cfg.statusFg, 15);
    EXPECT_EQ(cfg.statusBg, 1);
    EXPECT_EQ(cfg.statusPageFg, 14);
    EXPECT_EQ(session::decodeUser(r.user.data()).captureOn, 1);
}

TEST(BridgedRecords, RemoteLineSpeedOutsideTheDriversRangeRunsAtItsFastest) {
    auto c = doorSysCaller();
    for (int baud : {0, 230400}) {
        c.baudRate = baud;
        auto remote = drop_files::bridgedRecords(c, 1, BridgedLine{false, 1}, "");
        EXPECT_EQ(session::decodeUser(remote.user.data()).baudRate, 115200);
        auto local = drop_files::bridgedRecords(c, 1, BridgedLine{true, 0}, "");
        EXPECT_EQ(session::decodeUser(local.user.data()).baudRate, baud);
    }
}

TEST(BridgedRecords, LineAsWritten) {
    auto c = doorSysCaller();
    auto l = drop_files::lineAsWritten(c);
    EXPECT_FALSE(l.local);
    EXPECT_EQ(l.comPort, 2);
    c.format = DropFormat::door32;
    c.comm = CommKind::telnet;
    EXPECT_EQ(drop_files::lineAsWritten(c).comPort, 1);
    c.comm = CommKind::local;
    EXPECT_TRUE(drop_files::lineAsWritten(c).local);
}

}  // namespace
