/*
 * Unit tests for TIdHTTPDefaultSessionList and its cleaner thread: ID generation, lookup by ID and
 * host, and the firing of OnSessionStart and OnSessionEnd. WatchedList records every start and end
 * event so that one test can check their full order across EndSession, PurgeStaleSessions, Clear
 * and destruction. The last test starts a TIdHTTPSessionCleanerThread on a list and checks that
 * stopping it ends every session.
 */
#include "http/IdHTTPSession.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vorbel {
namespace {

// A list that records its start and end events.
struct WatchedList {
    WatchedList()
    {
        // The lambdas capture this, so a WatchedList must not be copied or moved after
        // construction.
        List.OnSessionStart = [this](TIdHTTPSession& Session) {
            Events.push_back("start " + Session.SessionID);
        };
        List.OnSessionEnd = [this](TIdHTTPSession& Session) { Events.push_back("end " + Session.SessionID); };
    }

    std::vector<std::string> Events;
    TIdHTTPDefaultSessionList List;
};

TEST(IdHTTPSessionTest, NewSessionsGetDistinctIDsOfTheSessionAlphabet)
{
    // Each generated ID is 15 characters from this set, with no 0; 200 sessions in a row must get
    // 200 distinct IDs.
    const std::string alphabet = "qwertzuiopasdfghjklyxcvbnmQWERTZUIOPASDFGHJKLYXCVBNM123456789";
    TIdHTTPDefaultSessionList list;
    std::set<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        TIdHTTPSession* session = list.CreateUniqueSession("10.0.0.1");
        ASSERT_EQ(15u, session->SessionID.size());
        EXPECT_EQ(std::string::npos, session->SessionID.find_first_not_of(alphabet)) << session->SessionID;
        EXPECT_EQ("10.0.0.1", session->RemoteHost);
        EXPECT_EQ(&list, session->GetOwner());
        ids.insert(session->SessionID);
    }
    EXPECT_EQ(200u, ids.size());
    EXPECT_EQ(200, list.Count());
}

TEST(IdHTTPSessionTest, LookupMatchesTheIDInAnyCaseAndTheHostWhenGiven)
{
    TIdHTTPDefaultSessionList list;
    TIdHTTPSession* session = list.Add(std::make_unique<TIdHTTPSession>("AbCdE", "10.0.0.1"));
    struct Case {
        const char* ID;
        const char* RemoteIP;
        bool Found;
    };
    // The ID matches in any case but must match in full ("AbCd" fails). An empty remote IP matches
    // any host, and an empty ID finds nothing.
    const Case cases[] = {
        {"AbCdE", "10.0.0.1", true},  {"abcde", "10.0.0.1", true}, {"ABCDE", "", true},
        {"AbCdE", "10.0.0.2", false}, {"AbCd", "10.0.0.1", false}, {"", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.Found ? session : nullptr, list.GetSession(c.ID, c.RemoteIP))
            << c.ID << ' ' << c.RemoteIP;
}

TEST(IdHTTPSessionTest, EveryEndIsToldBeforeTheSessionGoes)
{
    WatchedList watched;
    TIdHTTPDefaultSessionList& list = watched.List;
    TIdHTTPSession* a = list.Add(std::make_unique<TIdHTTPSession>("a", "h"));
    list.Add(std::make_unique<TIdHTTPSession>("b", "h"));
    list.Add(std::make_unique<TIdHTTPSession>("c", "h"));
    list.EndSession(a);
    // Ending a session that is no longer on the list fires no event and leaves the count alone.
    list.EndSession(a);  // no longer on the list: nothing
    EXPECT_EQ(2, list.Count());

    list.SessionTimeout = 600000;
    list.PurgeStaleSessions();
    EXPECT_EQ(2, list.Count());
    // A negative timeout makes every session stale. The purge ended c before b, as the event list
    // below shows.
    list.SessionTimeout = -1;  // everything counts as stale
    list.PurgeStaleSessions();
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(nullptr, list.GetSession("c", ""));

    list.Add(std::make_unique<TIdHTTPSession>("d", "h"));
    list.Clear();
    // Each session gets exactly one start and one end event, in the order the calls ran.
    EXPECT_EQ((std::vector<std::string>{"start a", "start b", "start c", "end a", "end c", "end b", "start d",
                                        "end d"}),
              watched.Events);
}

TEST(IdHTTPSessionTest, ASessionAddedWithoutAnIDGetsOne)
{
    TIdHTTPDefaultSessionList list;
    // Adding a session with an empty ID gives it a generated 15-character ID, under which it can
    // then be found.
    TIdHTTPSession* session = list.Add(std::make_unique<TIdHTTPSession>("", "h"));
    EXPECT_EQ(15u, session->SessionID.size());
    EXPECT_EQ(session, list.GetSession(session->SessionID, "h"));
}

TEST(IdHTTPSessionTest, TheListEndsItsSessionsWhenItGoes)
{
    std::vector<std::string> ended;
    {
        TIdHTTPDefaultSessionList list;
        list.OnSessionEnd = [&](TIdHTTPSession& Session) { ended.push_back(Session.SessionID); };
        // The list's destructor fires OnSessionEnd for each session still on it.
        list.Add(std::make_unique<TIdHTTPSession>("x", "h"));
    }
    EXPECT_EQ((std::vector<std::string>{"x"}), ended);
}

TEST(IdHTTPSessionTest, TheCleanerStopsAtOnceAndEndsEverySession)
{
    WatchedList watched;
    watched.List.SessionTimeout = 600000;
    watched.List.Add(std::make_unique<TIdHTTPSession>("kept", "h"));
    TIdHTTPSessionCleanerThread cleaner(watched.List);
    cleaner.StartThread();
    // The stop cuts the one-second wait short; a test run does not wait for it.
    cleaner.TerminateAndWaitFor();
    EXPECT_EQ(0, watched.List.Count());
    EXPECT_EQ((std::vector<std::string>{"start kept", "end kept"}), watched.Events);
}

}  // namespace
}  // namespace vorbel
