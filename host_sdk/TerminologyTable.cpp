/*
 * Pairs the codes the plug-in can name with their terminology names, for TypeIdToTerminologyName.
 * The lookup walks the rows from the top and takes the first whose code matches and whose name
 * contains the asked category. Where one code carries several names of a category, only the first
 * listed is ever returned: 'doub' under "type" gives typeFloat, never typeDouble, and 'null' under
 * "key" gives keyNull, never keyTarget. Rows with the same code but different categories, such as
 * classLayer and keyLayer, do not compete. The dialog-mode ids 0 to 2 lie below the four-character
 * range, so they are tried with the host first.
 */
#include "host_sdk/TerminologyTable.h"

#include <iterator>

#include "host_api/HostTypes.h"

namespace {

// Lets each row spell its code as a string literal. The parameter binds only to arrays of exactly
// five chars, so a code with three or five characters fails to compile.
constexpr int32_t C(const char (&text)[5]) {
    return int32_t(FourCC(text));
}

} // namespace

// The rows the plug-in names, grouped in runs. Order inside a run decides which name a
// shared code gets: keep the first-listed name of each such pair first.
const TerminologyEntry g_terminologyTable[] = {
    // Dialog modes of Play.
    {0, "plugInDialogDontDisplay"},
    {1, "plugInDialogDisplay"},
    {2, "plugInDialogSilent"},
    // Basic value types.
    {C("enum"), "typeEnumerated"},
    {C("doub"), "typeFloat"},
    {C("long"), "typeInteger"},
    {C("bool"), "typeBoolean"},
    {C("alis"), "typeAlias"},
    {C("null"), "typeNull"},
    // Basic reference forms.
    {C("indx"), "formAbsolutePosition"},
    {C("prop"), "formPropertyID"},
    {C("rele"), "formRelativePosition"},
    // More basic value types.
    {C("type"), "typeType"},
    {C("TEXT"), "typeChar"},
    {C("Pth "), "typePath"},
    {C("obj "), "typeObjectSpecifier"},
    {C("doub"), "typeDouble"},
    {C("UntF"), "typeUnitDouble"},
    // One enumeration and one key ahead of their runs.
    {C("Grys"), "enumGrayscales"},
    {C("fsel"), "keySelection"},
    // Classes.
    {C("Actn"), "classAction"},
    {C("ASet"), "classActionSet"},
    {C("BckL"), "classBackgroundLayer"},
    {C("Dcmn"), "classDocument"},
    {C("GnrP"), "classGeneralPrefs"},
    {C("Lyr "), "classLayer"},
    {C("null"), "classNull"},
    {C("GnrP"), "classPreferences"},
    {C("Prpr"), "classProperty"},
    {C("ColC"), "classColorCast"},
    // Enumerations.
    {C("Add "), "enumAdd"},
    {C("Blks"), "enumBlacks"},
    {C("Blks"), "enumBlocks"},
    {C("FlIn"), "enumFileInfo"},
    {C("FlIn"), "enumFillInverse"},
    {C("FrTr"), "enumFreeTransform"},
    {C("LghO"), "enumLightenOnly"},
    {C("LghO"), "enumLightOmni"},
    {C("Mgnt"), "enumMagenta"},
    {C("Mgnt"), "enumMagentas"},
    {C("None"), "enumNone"},
    {C("null"), "enumNull"},
    {C("Trgt"), "enumTarget"},
    {C("Unfm"), "enumUniform"},
    {C("Unfr"), "enumUniformDistribution"},
    {C("ZmOt"), "enumZoomOut"},
    // Events.
    {C("TdT "), "event3DTransform"},
    {C("null"), "eventNull"},
    {C("Ply "), "eventPlay"},
    {C("slct"), "eventSelect"},
    {C("Trnf"), "eventTransform"},
    {C("OpnU"), "eventOpenUntitled"},
    // Reference forms.
    {C("Clss"), "formClass"},
    {C("Enmr"), "formEnumerated"},
    {C("Idnt"), "formIdentifier"},
    {C("indx"), "formIndex"},
    {C("rele"), "formOffset"},
    {C("prop"), "formProperty"},
    // Keys.
    {C("Alis"), "key3DAntiAlias"},
    {C("Bckg"), "keyBackground"},
    {C("BlcL"), "keyBlackLevel"},
    {C("BlcL"), "keyBlackLimit"},
    {C("Btom"), "keyBottom"},
    {C("Cntr"), "keyCenter"},
    {C("Cnst"), "keyConstant"},
    {C("Cnst"), "keyConstrain"},
    {C("Cntr"), "keyContrast"},
    {C("Dstr"), "keyDistortion"},
    {C("Dstr"), "keyDistribution"},
    {C("FTcs"), "keyFreeTransformCenterState"},
    {C("Grn "), "keyGrain"},
    {C("Grn "), "keyGreen"},
    {C("Intr"), "keyInterfaceIconFrameDimmed"},
    {C("Intr"), "keyInterlace"},
    {C("Intr"), "keyInterpolation"},
    {C("LstT"), "keyLastTransform"},
    {C("Lyr "), "keyLayer"},
    {C("Left"), "keyLeft"},
    {C("Lngt"), "keyLength"},
    {C("Msge"), "keyMessage"},
    {C("Nm  "), "keyName"},
    {C("null"), "keyNull"},
    {C("NmbL"), "keyNumberOfLayers"},
    {C("NmbL"), "keyNumberOfLevels"},
    {C("Pltf"), "keyPlatform"},
    {C("Rght"), "keyRight"},
    {C("Strt"), "keySaturation"},
    {C("ShdI"), "keyShadingIntensity"},
    {C("ShdI"), "keyShadowIntensity"},
    {C("Strt"), "keyStart"},
    {C("null"), "keyTarget"},
    {C("Lngt"), "keyTermLength"},
    {C("TxtC"), "keyTextClickPoint"},
    {C("TxtC"), "keyTextureCoverage"},
    {C("T   "), "keyTo"},
    {C("Top "), "keyTop"},
    {C("TrnS"), "keyTransferSpec"},
    {C("TrnG"), "keyTransparencyGrid"},
    {C("TrnG"), "keyTransparencyGridSize"},
    {C("TrnS"), "keyTransparencyShape"},
    {C("T   "), "key_Source"},
    // Value types.
    {C("#Act"), "typeActionReference"},
    {C("type"), "typeClass"},
    {C("GlbC"), "typeGlobalClass"},
    {C("GlbO"), "typeGlobalObject"},
    {C("#ImR"), "typeImageReference"},
    {C("Objc"), "typeObject"},
    {C("obj "), "typeObjectReference"},
    {C("Ordn"), "typeOrdinal"},
    {C("Pltf"), "typePlatform"},
    {C("tdta"), "typeRawData"},
    {C("TEXT"), "typeTermText"},
    {C("UntF"), "typeUnitFloat"},
    {C("VlLs"), "typeValueList"},
    {C("ZZTy"), "typeZigZagType"},
    // Units.
    {C("#Ang"), "unitAngle"},
    {C("#Rsl"), "unitDensity"},
    {C("#Rlt"), "unitDistance"},
    {C("#Nne"), "unitNone"},
    {C("#Prc"), "unitPercent"},
    {C("#Pxl"), "unitPixels"},
    {C("#Mlm"), "unitMillimeters"},
    {C("#Pnt"), "unitPoints"},
};

// The count comes from the array itself, so adding or removing rows needs no other change to
// nameFromTable's loop. Other first-wins pairs: 'TEXT' gives typeChar over typeTermText, 'UntF'
// gives typeUnitDouble over typeUnitFloat, 'rele' gives formRelativePosition over formOffset, and
// 'T   ' gives keyTo over key_Source.
const size_t g_terminologyTableSize = std::size(g_terminologyTable);
