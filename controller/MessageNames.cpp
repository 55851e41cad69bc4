// Names of window messages, for diagnostics.
#include <windows.h>

#include "controller/ProcessUtils.h"

// Constants that the MinGW headers may lack, with their published values.
#ifndef WM_UNICHAR
#define WM_UNICHAR 0x0109
#endif
#ifndef WM_INPUT_DEVICE_CHANGE
// Each guard defines its name only when the headers left it undefined, so a header's own value
// always wins and no macro is redefined. These names matter only as case labels or in the combined
// texts below.
#define WM_INPUT_DEVICE_CHANGE 0x00FE
#endif
#ifndef WM_MOUSEHWHEEL
// No case uses WM_MOUSEHWHEEL directly; it appears only in the text returned for WM_MOUSELAST.
#define WM_MOUSEHWHEEL 0x020E
#endif
#ifndef WM_TABLET_FIRST
// The tablet pair bounds a range, and only its two ends get a case below. WM_TABLET_FIRST + 1
// matches no label, so knownMessageName gives nullptr and messageName gives "custom msg".
#define WM_TABLET_FIRST 0x02C0
#endif
#ifndef WM_TABLET_LAST
#define WM_TABLET_LAST 0x02DF
#endif
#ifndef WM_DWMCOMPOSITIONCHANGED
// Only the listed DWM values are named; a value between them with no case of its own falls to the
// default.
#define WM_DWMCOMPOSITIONCHANGED 0x031E
#endif
#ifndef WM_DWMNCRENDERINGCHANGED
#define WM_DWMNCRENDERINGCHANGED 0x031F
#endif
#ifndef WM_DWMCOLORIZATIONCOLORCHANGED
#define WM_DWMCOLORIZATIONCOLORCHANGED 0x0320
#endif
#ifndef WM_DWMWINDOWMAXIMIZEDCHANGE
#define WM_DWMWINDOWMAXIMIZEDCHANGE 0x0321
#endif
#ifndef WM_DWMSENDICONICTHUMBNAIL
#define WM_DWMSENDICONICTHUMBNAIL 0x0323
#endif
#ifndef WM_DWMSENDICONICLIVEPREVIEWBITMAP
#define WM_DWMSENDICONICLIVEPREVIEWBITMAP 0x0326
#endif
#ifndef WM_HANDHELDFIRST
// The handheld, AFX and pen-window pairs are range bounds too, named only at their ends.
#define WM_HANDHELDFIRST 0x0358
#endif
#ifndef WM_HANDHELDLAST
#define WM_HANDHELDLAST 0x035F
#endif
#ifndef WM_AFXFIRST
#define WM_AFXFIRST 0x0360
#endif
#ifndef WM_AFXLAST
#define WM_AFXLAST 0x037F
#endif
#ifndef WM_PENWINFIRST
#define WM_PENWINFIRST 0x0380
#endif
#ifndef WM_PENWINLAST
#define WM_PENWINLAST 0x038F
#endif

namespace {

// Returns a string literal, which has static storage, so the pointer stays valid after the call
// and the caller frees nothing. nullptr means that no case matched, which leaves the fallback text
// to messageName.
const char* knownMessageName(uint32_t message) {
    // Every case label must have a distinct value, or the switch does not compile. A constant that
    // shares its value with one already listed must be folded into that case's text rather than
    // given a case of its own. The order of the cases does not change any result.
    switch (message) {
    // WM_NULL is zero, so a zero message is reported by name rather than as "custom msg".
    case WM_NULL:
        return "WM_NULL";
    case WM_CREATE:
        return "WM_CREATE";
    case WM_DESTROY:
        return "WM_DESTROY";
    case WM_MOVE:
        return "WM_MOVE";
    case WM_SIZE:
        return "WM_SIZE";
    case WM_ACTIVATE:
        return "WM_ACTIVATE";
    case WM_SETFOCUS:
        return "WM_SETFOCUS";
    case WM_KILLFOCUS:
        return "WM_KILLFOCUS";
    case WM_ENABLE:
        return "WM_ENABLE";
    case WM_SETREDRAW:
        return "WM_SETREDRAW";
    case WM_SETTEXT:
        return "WM_SETTEXT";
    case WM_GETTEXT:
        return "WM_GETTEXT";
    case WM_GETTEXTLENGTH:
        return "WM_GETTEXTLENGTH";
    case WM_PAINT:
        return "WM_PAINT";
    case WM_CLOSE:
        return "WM_CLOSE";
    case WM_QUERYENDSESSION:
        return "WM_QUERYENDSESSION";
    case WM_QUIT:
        return "WM_QUIT";
    case WM_QUERYOPEN:
        return "WM_QUERYOPEN";
    case WM_ERASEBKGND:
        return "WM_ERASEBKGND";
    case WM_SYSCOLORCHANGE:
        return "WM_SYSCOLORCHANGE";
    case WM_ENDSESSION:
        return "WM_ENDSESSION";
    case WM_SHOWWINDOW:
        return "WM_SHOWWINDOW";
    case WM_WININICHANGE:
        return "WM_WININICHANGE";
    case WM_DEVMODECHANGE:
        return "WM_DEVMODECHANGE";
    case WM_ACTIVATEAPP:
        return "WM_ACTIVATEAPP";
    case WM_FONTCHANGE:
        return "WM_FONTCHANGE";
    case WM_TIMECHANGE:
        return "WM_TIMECHANGE";
    case WM_CANCELMODE:
        return "WM_CANCELMODE";
    case WM_SETCURSOR:
        return "WM_SETCURSOR";
    case WM_MOUSEACTIVATE:
        return "WM_MOUSEACTIVATE";
    case WM_CHILDACTIVATE:
        return "WM_CHILDACTIVATE";
    case WM_QUEUESYNC:
        return "WM_QUEUESYNC";
    case WM_GETMINMAXINFO:
        return "WM_GETMINMAXINFO";
    case WM_PAINTICON:
        return "WM_PAINTICON";
    case WM_ICONERASEBKGND:
        return "WM_ICONERASEBKGND";
    case WM_NEXTDLGCTL:
        return "WM_NEXTDLGCTL";
    case WM_SPOOLERSTATUS:
        return "WM_SPOOLERSTATUS";
    case WM_DRAWITEM:
        return "WM_DRAWITEM";
    case WM_MEASUREITEM:
        return "WM_MEASUREITEM";
    case WM_DELETEITEM:
        return "WM_DELETEITEM";
    case WM_VKEYTOITEM:
        return "WM_VKEYTOITEM";
    case WM_CHARTOITEM:
        return "WM_CHARTOITEM";
    case WM_SETFONT:
        return "WM_SETFONT";
    case WM_GETFONT:
        return "WM_GETFONT";
    case WM_SETHOTKEY:
        return "WM_SETHOTKEY";
    case WM_GETHOTKEY:
        return "WM_GETHOTKEY";
    case WM_QUERYDRAGICON:
        return "WM_QUERYDRAGICON";
    case WM_COMPAREITEM:
        return "WM_COMPAREITEM";
    case WM_GETOBJECT:
        return "WM_GETOBJECT";
    case WM_COMPACTING:
        return "WM_COMPACTING";
    case WM_COMMNOTIFY:
        return "WM_COMMNOTIFY";
    case WM_WINDOWPOSCHANGING:
        return "WM_WINDOWPOSCHANGING";
    case WM_WINDOWPOSCHANGED:
        return "WM_WINDOWPOSCHANGED";
    case WM_POWER:
        return "WM_POWER";
    case WM_COPYDATA:
        return "WM_COPYDATA";
    case WM_CANCELJOURNAL:
        return "WM_CANCELJOURNAL";
    case WM_NOTIFY:
        return "WM_NOTIFY";
    case WM_INPUTLANGCHANGEREQUEST:
        return "WM_INPUTLANGCHANGEREQUEST";
    case WM_INPUTLANGCHANGE:
        return "WM_INPUTLANGCHANGE";
    case WM_TCARD:
        return "WM_TCARD";
    case WM_HELP:
        return "WM_HELP";
    case WM_USERCHANGED:
        return "WM_USERCHANGED";
    case WM_NOTIFYFORMAT:
        return "WM_NOTIFYFORMAT";
    case WM_CONTEXTMENU:
        return "WM_CONTEXTMENU";
    case WM_STYLECHANGING:
        return "WM_STYLECHANGING";
    case WM_STYLECHANGED:
        return "WM_STYLECHANGED";
    case WM_DISPLAYCHANGE:
        return "WM_DISPLAYCHANGE";
    case WM_GETICON:
        return "WM_GETICON";
    case WM_SETICON:
        return "WM_SETICON";
    case WM_NCCREATE:
        return "WM_NCCREATE";
    case WM_NCDESTROY:
        return "WM_NCDESTROY";
    case WM_NCCALCSIZE:
        return "WM_NCCALCSIZE";
    case WM_NCHITTEST:
        return "WM_NCHITTEST";
    case WM_NCPAINT:
        return "WM_NCPAINT";
    case WM_NCACTIVATE:
        return "WM_NCACTIVATE";
    case WM_GETDLGCODE:
        return "WM_GETDLGCODE";
    case WM_SYNCPAINT:
        return "WM_SYNCPAINT";
    case WM_NCMOUSEMOVE:
        return "WM_NCMOUSEMOVE";
    case WM_NCLBUTTONDOWN:
        return "WM_NCLBUTTONDOWN";
    case WM_NCLBUTTONUP:
        return "WM_NCLBUTTONUP";
    case WM_NCLBUTTONDBLCLK:
        return "WM_NCLBUTTONDBLCLK";
    case WM_NCRBUTTONDOWN:
        return "WM_NCRBUTTONDOWN";
    case WM_NCRBUTTONUP:
        return "WM_NCRBUTTONUP";
    case WM_NCRBUTTONDBLCLK:
        return "WM_NCRBUTTONDBLCLK";
    case WM_NCMBUTTONDOWN:
        return "WM_NCMBUTTONDOWN";
    case WM_NCMBUTTONUP:
        return "WM_NCMBUTTONUP";
    case WM_NCMBUTTONDBLCLK:
        return "WM_NCMBUTTONDBLCLK";
    case WM_NCXBUTTONDOWN:
        return "WM_NCXBUTTONDOWN";
    case WM_NCXBUTTONUP:
        return "WM_NCXBUTTONUP";
    case WM_NCXBUTTONDBLCLK:
        return "WM_NCXBUTTONDBLCLK";
    // The value here is the headers' own or the fallback defined above, whichever applies.
    case WM_INPUT_DEVICE_CHANGE:
        return "WM_INPUT_DEVICE_CHANGE";
    case WM_INPUT:
        return "WM_INPUT";
    // WM_KEYFIRST has the same value as WM_KEYDOWN, so this one case carries both names.
    case WM_KEYDOWN:
        return "WM_KEYFIRST / WM_KEYDOWN";
    case WM_KEYUP:
        return "WM_KEYUP";
    case WM_CHAR:
        return "WM_CHAR";
    case WM_DEADCHAR:
        return "WM_DEADCHAR";
    case WM_SYSKEYDOWN:
        return "WM_SYSKEYDOWN";
    case WM_SYSKEYUP:
        return "WM_SYSKEYUP";
    case WM_SYSCHAR:
        return "WM_SYSCHAR";
    case WM_SYSDEADCHAR:
        return "WM_SYSDEADCHAR";
    // The label is WM_KEYLAST; WM_UNICHAR has no case of its own, so it is named only through this
    // text, and only when the headers make the two values equal.
    case WM_KEYLAST:
        return "WM_UNICHAR / WM_KEYLAST";
    case WM_IME_STARTCOMPOSITION:
        return "WM_IME_STARTCOMPOSITION";
    case WM_IME_ENDCOMPOSITION:
        return "WM_IME_ENDCOMPOSITION";
    // WM_IME_COMPOSITION and WM_IME_KEYLAST share one value, so one label stands for both.
    case WM_IME_KEYLAST:
        return "WM_IME_COMPOSITION / WM_IME_KEYLAST";
    case WM_INITDIALOG:
        return "WM_INITDIALOG";
    case WM_COMMAND:
        return "WM_COMMAND";
    case WM_SYSCOMMAND:
        return "WM_SYSCOMMAND";
    case WM_TIMER:
        return "WM_TIMER";
    case WM_HSCROLL:
        return "WM_HSCROLL";
    case WM_VSCROLL:
        return "WM_VSCROLL";
    case WM_INITMENU:
        return "WM_INITMENU";
    case WM_INITMENUPOPUP:
        return "WM_INITMENUPOPUP";
    case WM_MENUSELECT:
        return "WM_MENUSELECT";
    case WM_MENUCHAR:
        return "WM_MENUCHAR";
    case WM_ENTERIDLE:
        return "WM_ENTERIDLE";
    case WM_MENURBUTTONUP:
        return "WM_MENURBUTTONUP";
    case WM_MENUDRAG:
        return "WM_MENUDRAG";
    case WM_MENUGETOBJECT:
        return "WM_MENUGETOBJECT";
    case WM_UNINITMENUPOPUP:
        return "WM_UNINITMENUPOPUP";
    case WM_MENUCOMMAND:
        return "WM_MENUCOMMAND";
    case WM_CHANGEUISTATE:
        return "WM_CHANGEUISTATE";
    case WM_UPDATEUISTATE:
        return "WM_UPDATEUISTATE";
    case WM_QUERYUISTATE:
        return "WM_QUERYUISTATE";
    case WM_CTLCOLORMSGBOX:
        return "WM_CTLCOLORMSGBOX";
    case WM_CTLCOLOREDIT:
        return "WM_CTLCOLOREDIT";
    case WM_CTLCOLORLISTBOX:
        return "WM_CTLCOLORLISTBOX";
    case WM_CTLCOLORBTN:
        return "WM_CTLCOLORBTN";
    case WM_CTLCOLORDLG:
        return "WM_CTLCOLORDLG";
    case WM_CTLCOLORSCROLLBAR:
        return "WM_CTLCOLORSCROLLBAR";
    case WM_CTLCOLORSTATIC:
        return "WM_CTLCOLORSTATIC";
    // WM_MOUSEFIRST equals WM_MOUSEMOVE, so the two share this case.
    case WM_MOUSEMOVE:
        return "WM_MOUSEFIRST / WM_MOUSEMOVE";
    case WM_LBUTTONDOWN:
        return "WM_LBUTTONDOWN";
    case WM_LBUTTONUP:
        return "WM_LBUTTONUP";
    case WM_LBUTTONDBLCLK:
        return "WM_LBUTTONDBLCLK";
    case WM_RBUTTONDOWN:
        return "WM_RBUTTONDOWN";
    case WM_RBUTTONUP:
        return "WM_RBUTTONUP";
    case WM_RBUTTONDBLCLK:
        return "WM_RBUTTONDBLCLK";
    case WM_MBUTTONDOWN:
        return "WM_MBUTTONDOWN";
    case WM_MBUTTONUP:
        return "WM_MBUTTONUP";
    case WM_MBUTTONDBLCLK:
        return "WM_MBUTTONDBLCLK";
    case WM_MOUSEWHEEL:
        return "WM_MOUSEWHEEL";
    case WM_XBUTTONDOWN:
        return "WM_XBUTTONDOWN";
    case WM_XBUTTONUP:
        return "WM_XBUTTONUP";
    case WM_XBUTTONDBLCLK:
        return "WM_XBUTTONDBLCLK";
    // As with WM_KEYLAST, the label is the range end, and WM_MOUSEHWHEEL is named here only where
    // the headers make it equal to WM_MOUSELAST. A separate WM_MOUSEHWHEEL case would then be a
    // duplicate label.
    case WM_MOUSELAST:
        return "WM_MOUSEHWHEEL / WM_MOUSELAST";
    case WM_PARENTNOTIFY:
        return "WM_PARENTNOTIFY";
    case WM_ENTERMENULOOP:
        return "WM_ENTERMENULOOP";
    case WM_EXITMENULOOP:
        return "WM_EXITMENULOOP";
    case WM_NEXTMENU:
        return "WM_NEXTMENU";
    case WM_SIZING:
        return "WM_SIZING";
    case WM_CAPTURECHANGED:
        return "WM_CAPTURECHANGED";
    case WM_MOVING:
        return "WM_MOVING";
    case WM_POWERBROADCAST:
        return "WM_POWERBROADCAST";
    case WM_DEVICECHANGE:
        return "WM_DEVICECHANGE";
    case WM_MDICREATE:
        return "WM_MDICREATE";
    case WM_MDIDESTROY:
        return "WM_MDIDESTROY";
    case WM_MDIACTIVATE:
        return "WM_MDIACTIVATE";
    case WM_MDIRESTORE:
        return "WM_MDIRESTORE";
    case WM_MDINEXT:
        return "WM_MDINEXT";
    case WM_MDIMAXIMIZE:
        return "WM_MDIMAXIMIZE";
    case WM_MDITILE:
        return "WM_MDITILE";
    case WM_MDICASCADE:
        return "WM_MDICASCADE";
    case WM_MDIICONARRANGE:
        return "WM_MDIICONARRANGE";
    case WM_MDIGETACTIVE:
        return "WM_MDIGETACTIVE";
    case WM_MDISETMENU:
        return "WM_MDISETMENU";
    case WM_ENTERSIZEMOVE:
        return "WM_ENTERSIZEMOVE";
    case WM_EXITSIZEMOVE:
        return "WM_EXITSIZEMOVE";
    case WM_DROPFILES:
        return "WM_DROPFILES";
    case WM_MDIREFRESHMENU:
        return "WM_MDIREFRESHMENU";
    case WM_IME_SETCONTEXT:
        return "WM_IME_SETCONTEXT";
    case WM_IME_NOTIFY:
        return "WM_IME_NOTIFY";
    case WM_IME_CONTROL:
        return "WM_IME_CONTROL";
    case WM_IME_COMPOSITIONFULL:
        return "WM_IME_COMPOSITIONFULL";
    case WM_IME_SELECT:
        return "WM_IME_SELECT";
    case WM_IME_CHAR:
        return "WM_IME_CHAR";
    case WM_IME_REQUEST:
        return "WM_IME_REQUEST";
    case WM_IME_KEYDOWN:
        return "WM_IME_KEYDOWN";
    case WM_IME_KEYUP:
        return "WM_IME_KEYUP";
    case WM_NCMOUSEHOVER:
        return "WM_NCMOUSEHOVER";
    case WM_MOUSEHOVER:
        return "WM_MOUSEHOVER";
    case WM_NCMOUSELEAVE:
        return "WM_NCMOUSELEAVE";
    case WM_MOUSELEAVE:
        return "WM_MOUSELEAVE";
    case WM_WTSSESSION_CHANGE:
        return "WM_WTSSESSION_CHANGE";
    // Only the exact ends of the tablet range match; the values inside it do not.
    case WM_TABLET_FIRST:
        return "WM_TABLET_FIRST";
    case WM_TABLET_LAST:
        return "WM_TABLET_LAST";
    case WM_CUT:
        return "WM_CUT";
    case WM_COPY:
        return "WM_COPY";
    case WM_PASTE:
        return "WM_PASTE";
    case WM_CLEAR:
        return "WM_CLEAR";
    case WM_UNDO:
        return "WM_UNDO";
    case WM_RENDERFORMAT:
        return "WM_RENDERFORMAT";
    case WM_RENDERALLFORMATS:
        return "WM_RENDERALLFORMATS";
    case WM_DESTROYCLIPBOARD:
        return "WM_DESTROYCLIPBOARD";
    case WM_DRAWCLIPBOARD:
        return "WM_DRAWCLIPBOARD";
    case WM_PAINTCLIPBOARD:
        return "WM_PAINTCLIPBOARD";
    case WM_VSCROLLCLIPBOARD:
        return "WM_VSCROLLCLIPBOARD";
    case WM_SIZECLIPBOARD:
        return "WM_SIZECLIPBOARD";
    case WM_ASKCBFORMATNAME:
        return "WM_ASKCBFORMATNAME";
    case WM_CHANGECBCHAIN:
        return "WM_CHANGECBCHAIN";
    case WM_HSCROLLCLIPBOARD:
        return "WM_HSCROLLCLIPBOARD";
    case WM_QUERYNEWPALETTE:
        return "WM_QUERYNEWPALETTE";
    case WM_PALETTEISCHANGING:
        return "WM_PALETTEISCHANGING";
    case WM_PALETTECHANGED:
        return "WM_PALETTECHANGED";
    case WM_HOTKEY:
        return "WM_HOTKEY";
    case WM_PRINT:
        return "WM_PRINT";
    case WM_PRINTCLIENT:
        return "WM_PRINTCLIENT";
    case WM_APPCOMMAND:
        return "WM_APPCOMMAND";
    case WM_THEMECHANGED:
        return "WM_THEMECHANGED";
    case WM_CLIPBOARDUPDATE:
        return "WM_CLIPBOARDUPDATE";
    // These labels use the headers' values when present, otherwise the fallbacks above.
    case WM_DWMCOMPOSITIONCHANGED:
        return "WM_DWMCOMPOSITIONCHANGED";
    case WM_DWMNCRENDERINGCHANGED:
        return "WM_DWMNCRENDERINGCHANGED";
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        return "WM_DWMCOLORIZATIONCOLORCHANGED";
    case WM_DWMWINDOWMAXIMIZEDCHANGE:
        return "WM_DWMWINDOWMAXIMIZEDCHANGE";
    case WM_DWMSENDICONICTHUMBNAIL:
        return "WM_DWMSENDICONICTHUMBNAIL";
    case WM_DWMSENDICONICLIVEPREVIEWBITMAP:
        return "WM_DWMSENDICONICLIVEPREVIEWBITMAP";
    // The handheld, AFX and pen-window values below each match only their exact bound.
    case WM_HANDHELDFIRST:
        return "WM_HANDHELDFIRST";
    case WM_HANDHELDLAST:
        return "WM_HANDHELDLAST";
    case WM_AFXFIRST:
        return "WM_AFXFIRST";
    case WM_AFXLAST:
        return "WM_AFXLAST";
    case WM_PENWINFIRST:
        return "WM_PENWINFIRST";
    case WM_PENWINLAST:
        return "WM_PENWINLAST";
    // WM_USER and WM_APP each start a range of private message numbers, and only the exact start
    // is named. WM_USER + 1 or WM_APP + 5 reaches the default and is reported as "custom msg".
    case WM_USER:
        return "WM_USER";
    case WM_APP:
        return "WM_APP";
    // Any other value ends here, registered message numbers included.
    default:
        return nullptr;
    }
}

} // namespace

// Always returns text: messageName(WM_PAINT) gives "WM_PAINT", and a value with no case, such as
// WM_USER + 1, gives "custom msg". Callers therefore need no null check.
std::string messageName(uint32_t message) {
    const char* name = knownMessageName(message);
    // Both branches become a std::string, which copies the literal chosen.
    return name != nullptr ? name : "custom msg";
}
