/*
 * Runs PIDialog's modal loop and the SDK's dialog helpers against the simulated host, using real
 * Windows dialogs built from resource kTestDialog. Each test creates a testsupport::DialogDriver
 * whose callback acts on the open window from another thread, through sent or posted messages. The
 * test then calls finish, which hands back the window texts the driver collected. RecordingDialog
 * and its subclasses record the calls to OnInit and OnItem so the tests can check the order of
 * items, handlers that throw, and nested dialogs. After a dialog ends, each test that checks
 * g_currentDialog expects it to be null.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_api/OtherSuites.h"
#include "host_simulator/HostSimulator.h"
#include "sdk_samples/DialogItems.h"
#include "sdk_samples/DialogUtils.h"
#include "sdk_samples/PIDialog.h"
#include "tests/support/SdkTestHost.h"

namespace {

// The tests treat 4242 as an id with no dialog resource, in contrast to this one.
constexpr int32_t kTestDialog = 16000; // the test program's dialog with every item kind

// Records what it is told and runs a check inside the dialog once it is up.
class RecordingDialog : public PIDialog {
  public:
    // Optional hooks that run after the call has been recorded, so a hook always sees its own item
    // already in items.
    std::function<void(RecordingDialog&)> onInit;
    std::function<void(RecordingDialog&, int32_t)> onItem;
    std::vector<int32_t> items;
    int inits = 0;
    // inits lets a test check that OnInit ran exactly once, or not at all when no dialog was
    // created.
    void OnInit() override {
        inits++;
        if (onInit)
            onInit(*this);
    }
    void OnItem(int32_t item) override {
        items.push_back(item);
        if (onItem)
            onItem(*this, item);
    }
};

// Throws, as a suite holder does for a refused suite, from the handlers it is told to.
// A driver thread can wait for an item to have been handled (see waitForItem).
class ThrowingDialog : public RecordingDialog {
  public:
    // An auto-reset event (bManualReset FALSE) that starts unset, one per dialog object.
    ThrowingDialog() : itemHandled_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~ThrowingDialog() { CloseHandle(itemHandled_); }
    bool throwOnInit = false;
    std::vector<int32_t> throwingItems;
    int charsSeen = 0;
    // Called from the driver's thread: true once OnItem has seen `item` (bounded wait).
    bool waitForItem(int32_t item) {
        // The whole wait is held to kItemWaitMs: the time already spent is taken off before each
        // wait. Unsigned DWORD subtraction keeps the difference right if GetTickCount wraps.
        // Because an earlier item may have left the event set, the loop checks lastItem_ again
        // after every wake-up.
        const DWORD start = GetTickCount();
        while (lastItem_.load() != item) {
            const DWORD waited = GetTickCount() - start;
            // When the wait times out or fails, the result is whether the item arrived anyway.
            if (waited >= kItemWaitMs ||
                WaitForSingleObject(itemHandled_, kItemWaitMs - waited) != WAIT_OBJECT_0)
                return lastItem_.load() == item;
        }
        return true;
    }
    void OnInit() override {
        RecordingDialog::OnInit();
        // The throw comes after the call is recorded, so inits is still 1 and the test can check
        // that the dialog stayed usable.
        if (throwOnInit)
            throw uint32_t(0x21466E64);
    }
    void OnItem(int32_t item) override {
        RecordingDialog::OnItem(item);
        // lastItem_ is stored before SetEvent, so a waiter woken by the event reads the new item.
        lastItem_ = item;
        SetEvent(itemHandled_);
        // The throw comes only after the item has been recorded and signalled, so waitForItem
        // returns true for a throwing item as well.
        for (int32_t i : throwingItems)
            if (i == item)
                throw uint32_t(0x21466E64);
    }
    // Every WM_CHAR throws. The test counts that both a sent and a posted character reach this
    // handler.
    void OnMessage(uint32_t message, WPARAM, LPARAM) override {
        if (message == WM_CHAR) {
            charsSeen++;
            throw std::runtime_error("char");
        }
    }

  private:
    static constexpr DWORD kItemWaitMs = 5000;
    HANDLE itemHandled_; // auto-reset: set by every OnItem
    std::atomic<int32_t> lastItem_{0};
};

// A subclass that keeps its own data where Windows lets a dialog keep it.
class UserDataDialog : public RecordingDialog {
  public:
    // Four null pointers that DWLP_USER is made to point at once OnInit has run. The test then
    // checks that later commands and characters still reach the dialog's handlers.
    struct Own {
        void* notADialog[4] = {nullptr, nullptr, nullptr, nullptr};
    } own;
    void OnInit() override {
        RecordingDialog::OnInit();
        SetWindowLongPtrA(GetDialogWindow(), DWLP_USER, reinterpret_cast<LONG_PTR>(&own));
    }
};

// SendMessageA returns only after the dialog's thread has handled the command. code goes into the
// high word of WPARAM as the notification code.
void Command(HWND dialog, int item, int code = 0) {
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(item, code), 0);
}

class SdkDialog : public ::testing::Test {
  protected:
    void SetUp() override { testsupport::UseLinkedHost(); }
    void TearDown() override { EXPECT_TRUE(sim.violations().empty()); }
    hostsim::Simulator& sim = hostsim::Simulator::instance();
};

} // namespace

// Each case opens the same dialog again with a new driver and checks the item that RunModal
// returns and the items recorded along the way.
TEST_F(SdkDialog, RunModalEndsWithTheItem) {
    struct Case {
        std::function<void(HWND)> act;
        int32_t result;
        std::vector<int32_t> items;
    } cases[] = {
        {[](HWND d) { Command(d, 1); }, 1, {1}},
        {[](HWND d) { Command(d, 2); }, 2, {2}},
        {[](HWND d) {
             // Item 1 with notification code 1 is recorded in items but does not end the dialog;
             // the plain command 2 that follows ends it with 2.
             Command(d, 1, 1);
             Command(d, 2);
         },
         2,
         {1, 2}}, // a notification does not end it
    };
    for (Case& c : cases) {
        RecordingDialog dialog;
        testsupport::DialogDriver driver(c.act);
        EXPECT_EQ(dialog.RunModal(nullptr, "title", kTestDialog), c.result);
        driver.finish();
        EXPECT_EQ(dialog.inits, 1);
        EXPECT_EQ(dialog.items, c.items);
        EXPECT_EQ(dialog.GetDialogId(), kTestDialog);
    }
    EXPECT_EQ(g_currentDialog, nullptr);

    RecordingDialog missing;
    // For a resource id that does not exist, RunModal returns -1 and never calls OnInit.
    EXPECT_EQ(missing.RunModal(nullptr, "title", 4242), -1);
    EXPECT_EQ(missing.inits, 0);
}

TEST_F(SdkDialog, NestedDialogKeepsTheOuterOnesHandlers) {
    RecordingDialog outer;
    outer.onItem = [](RecordingDialog& self, int32_t item) {
        if (item != 7)
            return;
        RecordingDialog inner;
        // The inner dialog runs from inside the outer dialog's item handler. The driver's second
        // window, the inner dialog, is ended by Command 1.
        inner.RunModal(nullptr, "inner", kTestDialog);
        // These messages are posted after the inner dialog has returned, so they go to the outer
        // dialog's queue. IDOK, whose value is 1, ends it with 1, which gives the items 7, 8, 1.
        PostMessageA(self.GetDialogWindow(), WM_COMMAND, 8, 0);
        PostMessageA(self.GetDialogWindow(), WM_COMMAND, IDOK, 0);
    };
    testsupport::DialogDriver driver(
        [](HWND d) {
            // The static counter tells the outer window (first call) from the inner one (second
            // call).
            static int seen = 0;
            if (seen++ == 0)
                PostMessageA(d, WM_COMMAND, 7, 0);
            else
                Command(d, 1);
        },
        2);
    EXPECT_EQ(outer.RunModal(nullptr, "outer", kTestDialog), 1);
    driver.finish();
    EXPECT_EQ(outer.items, (std::vector<int32_t>{7, 8, 1}));
    EXPECT_EQ(g_currentDialog, nullptr);
}

TEST_F(SdkDialog, HandlersThatThrowLeaveTheDialogUsable) {
    // Commands sent from the driver's thread and posted ones both reach the handlers.
    // The dialog's thread handles a sent message before any posted one still queued, so
    // the driver waits for the posted command to be handled before it sends the next.
    ThrowingDialog dialog;
    // Even though OnInit throws, the dialog still runs and inits counts 1.
    dialog.throwOnInit = true;
    dialog.throwingItems = {7, 8};
    bool eightHandled = false;
    testsupport::DialogDriver driver([&dialog, &eightHandled](HWND d) {
        // The sent item 7 and the posted item 8 both throw. Items 9 and IDOK do not, and IDOK ends
        // the dialog with 1.
        Command(d, 7);
        PostMessageA(d, WM_COMMAND, 8, 0);
        eightHandled = dialog.waitForItem(8);
        // Both the sent and the posted character throw from OnMessage, which is why charsSeen is
        // expected to be 2.
        SendMessageA(d, WM_CHAR, 'a', 0);
        PostMessageA(d, WM_CHAR, 'b', 0);
        Command(d, 9);
        PostMessageA(d, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dialog.RunModal(nullptr, "", kTestDialog), 1);
    driver.finish();
    EXPECT_TRUE(eightHandled);
    EXPECT_EQ(dialog.inits, 1);
    EXPECT_EQ(dialog.items, (std::vector<int32_t>{7, 8, 9, 1}));
    EXPECT_EQ(dialog.charsSeen, 2);
    EXPECT_EQ(g_currentDialog, nullptr);
}

TEST_F(SdkDialog, DialogUserDataBelongsToTheSubclass) {
    UserDataDialog dialog;
    testsupport::DialogDriver driver([](HWND d) {
        Command(d, 7);
        // This character and Command 1 arrive after OnInit has replaced DWLP_USER. items still
        // records 7 and 1.
        SendMessageA(d, WM_CHAR, 'a', 0);
        Command(d, 1);
    });
    EXPECT_EQ(dialog.RunModal(nullptr, "", kTestDialog), 1);
    driver.finish();
    EXPECT_EQ(dialog.items, (std::vector<int32_t>{7, 1}));
    EXPECT_EQ(g_currentDialog, nullptr);
}

TEST_F(SdkDialog, AboutBoxesWithoutTheHostsBrowserStayUsable) {
    // With the file-list suite refused, the about boxes must still handle these items and close
    // with Escape (27), returning 0 and browsing nothing.
    sim.refuseSuite(kPSGetFileListSuite, 4, SPErr(FourCC("!Fnd")));
    struct Case {
        const char* what;
        std::function<INT_PTR()> run;
    } cases[] = {
        {"generic",
         [] {
             PIAboutBox box;
             return INT_PTR(box.RunModal(nullptr, "", kTestDialog));
         }},
        {"plain", [] { return RunPlainAboutBox(nullptr); }},
    };
    for (const Case& c : cases) {
        testsupport::DialogDriver driver([](HWND d) {
            Command(d, 4);
            PostMessageA(d, WM_COMMAND, 5, 0);
            PostMessageA(d, WM_CHAR, 27, 0);
        });
        EXPECT_EQ(c.run(), 0) << c.what;
        EXPECT_EQ(driver.finish().size(), 1u) << c.what;
        EXPECT_TRUE(sim.browsedUrls().empty()) << c.what;
    }
    EXPECT_EQ(g_currentDialog, nullptr);
}

TEST_F(SdkDialog, AboutBoxAddresses) {
    // The object about box reads up to 255 characters and hands the address on whole;
    // the plain one reads up to 254 and cuts the address to 255.
    const std::string host(255, 'h');
    struct Case {
        const char* what;
        std::function<void()> run;
        size_t length;
    } cases[] = {
        {"generic", [] { RunGenericAboutBox(nullptr, kTestDialog); }, 7 + 255},
        {"plain", [] { RunPlainAboutBox(nullptr); }, 255},
    };
    for (const Case& c : cases) {
        sim.browsedUrls_.clear();
        testsupport::DialogDriver driver([&host](HWND d) {
            // Item 4 gets a 255-character host before Command 4 triggers browsing.
            SetDlgItemTextA(d, 4, host.c_str());
            Command(d, 4);
            SendMessageA(d, WM_CHAR, 27, 0);
        });
        c.run();
        driver.finish();
        ASSERT_EQ(sim.browsedUrls().size(), 1u) << c.what;
        const std::string url = sim.browsedUrls()[0];
        EXPECT_EQ(url.size(), c.length) << c.what;
        EXPECT_EQ(url, ("http://" + host).substr(0, c.length)) << c.what;
    }
}

// A dialog that nobody ends: the driver's watchdog ends it and fails the test.
void RunADialogNobodyEnds() {
    RecordingDialog dialog;
    // The callback does nothing, so only the driver's watchdog can end this dialog. The 1000
    // passed here goes with that case.
    testsupport::DialogDriver driver([](HWND) {}, 1, 1000);
    dialog.RunModal(nullptr, "", kTestDialog);
    driver.finish();
}

TEST_F(SdkDialog, DriverEndsAStuckDialogAndFailsTheTest) {
    // EXPECT_NONFATAL_FAILURE wants a failure message that contains "still open". The work sits in
    // a plain function because this macro cannot refer to the test's local variables.
    EXPECT_NONFATAL_FAILURE(RunADialogNobodyEnds(), "still open");
    EXPECT_EQ(g_currentDialog, nullptr);
}

TEST_F(SdkDialog, AboutBoxes) {
    sim.browsedUrls_.clear();
    std::vector<std::string> seen;
    {
        testsupport::DialogDriver driver([](HWND d) {
            Command(d, 4);
            Command(d, 6);
            SendMessageA(d, WM_CHAR, 27, 0);
        });
        RunGenericAboutBox(nullptr, kTestDialog);
        seen = driver.finish();
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("KaveloHelp"), std::string::npos) << seen[0];
    EXPECT_EQ(sim.browsedUrls(), std::vector<std::string>{"http://example.com/kavelo"});

    testsupport::DialogDriver plain([](HWND d) {
        // In the plain about box a character has no effect; Command 5 browses, and a left mouse
        // click ends the box with 0.
        SendMessageA(d, WM_CHAR, 'a', 0); // swallowed
        Command(d, 5);
        SendMessageA(d, WM_LBUTTONDOWN, 0, 0);
    });
    EXPECT_EQ(RunPlainAboutBox(nullptr), 0);
    seen = plain.finish();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].find("Links Photoshop"), std::string::npos);
    EXPECT_EQ(sim.browsedUrls().back(), "http://example.org");
}

TEST_F(SdkDialog, NumbersAndRangeAlerts) {
    RecordingDialog dialog;
    std::string itemAfterAlert, doubleAfterAlert;
    int16_t codeHigh = -1, codeLetters = -1, codeEmpty = -1;
    int32_t high = 0, letters = 5;
    double snapped = 7.25;
    int16_t codeLow = -1;
    int32_t low = 0;
    double lowDouble = 0;
    std::string lowAfterAlert, lowDoubleAfterAlert;
    std::vector<std::pair<std::string, double>> doubles;
    dialog.onInit = [&](RecordingDialog& self) {
        HWND d = self.GetDialogWindow();
        SetDlgItemTextA(d, 10, "12");
        // "12" is above the range 1 to 10, so the call returns 1. After the alert, both the
        // variable and the item's text hold the bound 10.
        codeHigh = GetDialogItemInteger(d, 10, 1, 10, &high);
        AlertIntegerOutOfRange(d, 10, 1, 10, &high, 1);
        char text[32];
        GetDlgItemTextA(d, 10, text, sizeof text);
        itemAfterAlert = text;
        SetDlgItemTextA(d, 10, "abc");
        // Letters and empty text both return 2. For "abc", letters is expected to be 0 afterwards.
        codeLetters = GetDialogItemInteger(d, 10, 1, 10, &letters);
        SetDlgItemTextA(d, 10, "");
        codeEmpty = GetDialogItemInteger(d, 10, 1, 10, &letters);
        // A comma is read as the decimal separator ("1,5" gives 1.5), and a leading '.' or '-' is
        // accepted, as the later checks show.
        for (const char* t : {"1,5", "-1.5", "-0.5", ".5", "3.14159265358"}) {
            SetDlgItemTextA(d, 10, t);
            double v = 0;
            GetDialogItemDouble(d, 10, -10, 10, &v);
            doubles.push_back({t, v});
        }
        SetDlgItemTextA(d, 10, "7.25");
        AlertDoubleOutOfRange(d, 10, 0, 5, &snapped, 1);
        GetDlgItemTextA(d, 10, text, sizeof text);
        doubleAfterAlert = text;
        // Below the minimum: both snap to the minimum.
        SetDlgItemTextA(d, 10, "-3");
        codeLow = GetDialogItemInteger(d, 10, 1, 10, &low);
        AlertIntegerOutOfRange(d, 10, 1, 10, &low, 1);
        GetDlgItemTextA(d, 10, text, sizeof text);
        lowAfterAlert = text;
        SetDlgItemTextA(d, 10, "-2.5");
        GetDialogItemDouble(d, 10, 0.5, 5, &lowDouble);
        AlertDoubleOutOfRange(d, 10, 0.5, 5, &lowDouble, 1);
        GetDlgItemTextA(d, 10, text, sizeof text);
        lowDoubleAfterAlert = text;
        // With flag 0 no alert window appears, so the driver sees four alerts and then the dialog
        // itself, five windows in all.
        AlertFromStringResource(d, 0, 16990, nullptr, nullptr); // flag 0 shows nothing
    };
    testsupport::DialogDriver driver(
        [](HWND d) {
            // Windows whose text contains "required" are alerts and are dismissed with a posted
            // IDOK. The window without it is the test dialog, and Command 2 ends RunModal with 2.
            if (testsupport::DialogTexts(d).find("required") != std::string::npos)
                PostMessageA(d, WM_COMMAND, IDOK, 0);
            else
                Command(d, 2);
        },
        5);
    EXPECT_EQ(dialog.RunModal(nullptr, "", kTestDialog), 2);
    const std::vector<std::string> seen = driver.finish();
    ASSERT_EQ(seen.size(), 5u);
    // seen lists the alerts in the order onInit raised them: high integer, high double, low
    // integer, low double.
    EXPECT_NE(seen[0].find("An integer is required between 1 and 10."), std::string::npos);
    EXPECT_NE(seen[1].find("A decimal number is required between 0.0 and 5.0."), std::string::npos);
    EXPECT_NE(seen[2].find("An integer is required between 1 and 10."), std::string::npos);
    EXPECT_NE(seen[3].find("A decimal number is required between 0.5 and 5.0."), std::string::npos);
    EXPECT_EQ(codeLow, 1);
    EXPECT_EQ(low, 1);
    EXPECT_EQ(lowAfterAlert, "1");
    EXPECT_EQ(lowDouble, 0.5);
    EXPECT_EQ(lowDoubleAfterAlert, "0.5");
    EXPECT_EQ(codeHigh, 1);
    EXPECT_EQ(high, 10);
    EXPECT_EQ(itemAfterAlert, "10");
    EXPECT_EQ(codeLetters, 2);
    EXPECT_EQ(letters, 0);
    EXPECT_EQ(codeEmpty, 2);
    EXPECT_EQ(snapped, 5.0);
    EXPECT_EQ(doubleAfterAlert, "5.0");
    ASSERT_EQ(doubles.size(), 5u);
    EXPECT_DOUBLE_EQ(doubles[0].second, 1.5);
    EXPECT_DOUBLE_EQ(doubles[1].second, -1.5);
    EXPECT_DOUBLE_EQ(doubles[2].second, -0.5);
    EXPECT_DOUBLE_EQ(doubles[3].second, 0.5);
    EXPECT_DOUBLE_EQ(doubles[4].second, 3.14159265358); // pi to 11 decimals, as typed
}

TEST_F(SdkDialog, ItemWrappers) {
    RecordingDialog dialog;
    std::vector<std::string> failures;
    // Failures are collected in onInit and checked only after the dialog has closed.
    auto expect = [&](bool ok, const char* what) {
        if (!ok)
            failures.push_back(what);
    };
    dialog.onInit = [&](RecordingDialog& self) {
        HWND d = self.GetDialogWindow();
        DialogComboBox combo(self.GetItem(40));
        std::string out = "kept";
        // With no selection, GetSelectedText leaves out unchanged, but a selected empty entry
        // empties it. DialogItem::GetText differs: for empty text it keeps out, as checked below.
        combo.GetSelectedText(out);
        expect(out == "kept", "combo without selection keeps out");
        combo.AddString("");
        combo.AddString("second");
        combo.SetSelection(0);
        combo.GetSelectedText(out);
        expect(out.empty(), "combo with an empty entry empties out");
        combo.SetSelection(1);
        combo.GetSelectedText(out);
        expect(out == "second", "combo reads its selection");

        DialogListBox list(self.GetItem(41));
        out = "kept";
        list.GetSelectedText(out);
        expect(out == "kept", "list without selection keeps out");
        list.AddString("row");
        list.SetSelection(0);
        list.SetItemData(0, -3);
        list.GetSelectedText(out);
        expect(out == "row" && list.GetSelection() == 0 && list.GetItemData(0) == -3, "list");

        DialogItem text(self.GetItem(10));
        text.SetText("abc");
        text.GetText(out);
        expect(out == "abc" && out.size() == 3, "item text abc");
        text.SetText("");
        text.GetText(out);
        expect(out == "abc", "empty item text keeps out");

        DialogCheckBox box(self.GetItem(20));
        // A box in the indeterminate state counts as unchecked. Toggling it gives unchecked, and
        // toggling again gives checked.
        SendMessageA(box.window(), BM_SETCHECK, BST_INDETERMINATE, 0);
        expect(!box.IsChecked(), "indeterminate is not checked");
        expect(!ToggleCheckBox(d, 20), "toggling indeterminate unchecks");
        expect(ToggleCheckBox(d, 20) && box.IsChecked(), "toggling unchecked checks");

        // The group covers ids 30 to 32. It reports -1 until it has a window and while no button
        // is checked. Check(33) falls outside the group and changes nothing.
        DialogRadioGroup group(30, 32);
        expect(group.GetChecked() == -1, "group without window is unset");
        group.SetDialogWindow(d);
        expect(group.GetChecked() == -1, "none checked");
        group.Check(31);
        expect(group.GetChecked() == 31, "31 checked");
        group.Check(33);
        expect(group.GetChecked() == 31, "33 is outside the group");
        expect(FirstCheckedRadio(d, 30, 32) == 31, "first checked radio");
        // A group whose last id is INT32_MAX must end its scan there and return -1.
        DialogRadioGroup top(INT32_MAX - 1, INT32_MAX);
        top.SetDialogWindow(d);
        expect(top.GetChecked() == -1, "a group ending at the largest id ends its scan");
        // When first is above last, FirstCheckedRadio returns 0, whereas an empty group returns
        // -1.
        expect(FirstCheckedRadio(d, 32, 30) == 0, "first above last");

        // A Pascal string whose length byte is 255. SetDialogItemPString keeps 254 characters and
        // writes 254 back into the length byte.
        PString long255;
        long255[0] = 255;
        for (int i = 1; i <= 255; i++)
            long255[i] = 'w';
        SetDialogItemPString(d, 10, long255);
        expect(long255[0] == 254 && GetWindowTextLengthA(self.GetItem(10)) == 254, "254 kept");
        HideDialogItem(d, 10);
        expect(!IsWindowVisible(self.GetItem(10)), "hidden");
        DisableDialogItem(d, 10);
        expect(!IsWindowEnabled(self.GetItem(10)), "disabled");
    };
    testsupport::DialogDriver driver([](HWND d) { Command(d, 1); });
    EXPECT_EQ(dialog.RunModal(nullptr, "", kTestDialog), 1);
    driver.finish();
    // gtest builds this message only when the check fails, so front() is called only when failures
    // is not empty.
    EXPECT_TRUE(failures.empty()) << failures.front();
}
