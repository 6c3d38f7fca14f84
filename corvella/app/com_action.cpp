// The application actions: the table of the 205 commands that menus,
// shortcuts, buttons and pages give by id, their hash, their display paths,
// and the one gate every command passes: an action runs only when
// Com_IsActionAvailable says it may run now, so that no menu, shortcut or
// page can start an edit the document or the tool in use cannot take.
#include <math.h>
#include <string.h>

#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "utilities/math.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_system.h"

// One X-macro list of rows feeds everything here: it is expanded into the text variables, the row
// count and com_actions. Com_InitActions then links the rows into action_hash and builds their
// paths, and must run before a lookup can find a row and after the texts are filled in. A command
// enters through Com_ExecuteAction, or through Com_RunAction with the value from its row, and both
// pass Com_IsActionAvailable before Com_PerformAction is called. The availability rules read the
// current snapshot, the camera, the tool and the panels, and build most layer rules on
// SelectionFacts. The bucket count must stay 256, because the lookups mask ids with 0xFF.
#define ACTION_BUCKETS 256

// Each row: id, key, step value, menu, submenu text variable (or null), the
// name of the item's text variable, the item's English text.
#define COM_ACTION_ROWS(X)                                                                                                  \
    X(1000002, "file_new_infinite", 0, FILE, &textActionSubmenuNew, FileNewInfinite, u"Infinite canvas")                    \
    X(1000003, "file_new_custom_size", 0, FILE, &textActionSubmenuNew, FileNewCustomSize, u"Custom size")                   \
    X(1000004, "file_new_clipboard", 0, FILE, &textActionSubmenuNew, FileNewClipboard, u"Clipboard")                        \
    X(1000015, "file_open", 0, FILE, nullptr, FileOpen, u"Open")                                                            \
    X(1000016, "file_save", 0, FILE, nullptr, FileSave, u"Save")                                                            \
    X(1000017, "file_save_as", 0, FILE, nullptr, FileSaveAs, u"Save as")                                                    \
    X(1000018, "file_import", 0, FILE, nullptr, FileImport, u"Import")                                                      \
    X(1000019, "file_export", 0, FILE, nullptr, FileExport, u"Export")                                                      \
    X(1000020, "file_close", 0, FILE, nullptr, FileClose, u"Close")                                                         \
    X(1000021, "edit_cut", 0, EDIT, nullptr, EditCut, u"Cut")                                                               \
    X(1000022, "edit_copy", 0, EDIT, nullptr, EditCopy, u"Copy")                                                            \
    X(1000023, "edit_paste", 0, EDIT, nullptr, EditPaste, u"Paste")                                                         \
    X(1000024, "edit_fill", 0, EDIT, nullptr, EditFill, u"Fill")                                                            \
    X(1000025, "edit_clear", 0, EDIT, nullptr, EditClear, u"Clear")                                                         \
    X(1000026, "edit_crop", 0, EDIT, nullptr, EditCrop, u"Crop")                                                            \
    X(1000027, "edit_flip_horz", 0, EDIT, nullptr, EditFlipHorz, u"Flip horizontal")                                        \
    X(1000028, "edit_flip_vert", 0, EDIT, nullptr, EditFlipVert, u"Flip vertical")                                          \
    X(1000029, "edit_invert", 0, EDIT, nullptr, EditInvert, u"Invert")                                                      \
    X(1000030, "edit_desaturate", 0, EDIT, nullptr, EditDesaturate, u"Desaturate")                                          \
    X(1000031, "edit_value_to_alpha", 0, EDIT, nullptr, EditValueToAlpha, u"Copy value to alpha")                           \
    X(1000032, "edit_value_to_alpha_inverted", 0, EDIT, nullptr, EditValueToAlphaInverted, u"Copy value to alpha inverted") \
    X(1000033, "view_lock", 0, VIEW, nullptr, ViewLock, u"Lock view")                                                       \
    X(1000034, "view_flip_horz", 0, VIEW, nullptr, ViewFlipHorz, u"Flip horizontal")                                        \
    X(1000035, "view_flip_vert", 0, VIEW, nullptr, ViewFlipVert, u"Flip vertical")                                          \
    X(1000036, "view_flip_reset", 0, VIEW, nullptr, ViewFlipReset, u"Reset flip")                                           \
    X(1000037, "view_zoom_snap", 0, VIEW, nullptr, ViewZoomSnap, u"Snap zoom")                                              \
    X(1000038, "view_zoom_reset", 0, VIEW, nullptr, ViewZoomReset, u"Reset zoom")                                           \
    X(1000039, "view_zoom_in_center", 0, VIEW, nullptr, ViewZoomInCenter, u"Zoom in center")                                \
    X(1000040, "view_zoom_in_cursor", 25, VIEW, nullptr, ViewZoomInCursor, u"Zoom in cursor")                               \
    X(1000041, "view_zoom_out_center", 0, VIEW, nullptr, ViewZoomOutCenter, u"Zoom out center")                             \
    X(1000042, "view_zoom_out_cursor", 25, VIEW, nullptr, ViewZoomOutCursor, u"Zoom out cursor")                            \
    X(1000043, "view_rotate_snap", 0, VIEW, nullptr, ViewRotateSnap, u"Snap rotation")                                      \
    X(1000044, "view_rotate_reset", 0, VIEW, nullptr, ViewRotateReset, u"Reset rotation")                                   \
    X(1000045, "view_rotate_left", 0, VIEW, nullptr, ViewRotateLeft, u"Rotate left")                                        \
    X(1000046, "view_rotate_right", 0, VIEW, nullptr, ViewRotateRight, u"Rotate right")                                     \
    X(1000047, "view_fit_on_screen", 0, VIEW, nullptr, ViewFitOnScreen, u"Fit on screen")                                   \
    X(1000048, "view_show_channel", 0, VIEW, nullptr, ViewShowChannel, u"Show channel")                                     \
    X(1000049, "view_show_cursor", 0, VIEW, nullptr, ViewShowCursor, u"Show cursor for pen")                                \
    X(1000050, "grid_show", 0, VIEW, &textActionSubmenuGrid, GridShow, u"Show")                                             \
    X(1000055, "window_full_screen", 0, VIEW, nullptr, WindowFullScreen, u"Full screen")                                    \
    X(1000076, "canvas_infinite", 0, CANVAS, nullptr, CanvasInfinite, u"Infinite canvas")                                   \
    X(1000077, "canvas_clear_q", 0, CANVAS, nullptr, CanvasClearQ, u"Clear dialog")                                         \
    X(1000078, "canvas_clear", 0, CANVAS, &textActionSubmenuClearDialog, CanvasClear, u"Clear")                             \
    X(1000079, "layer_create_above", 0, LAYER, nullptr, LayerCreateAbove, u"Create layer above")                            \
    X(1000080, "layer_create_ascend", 0, LAYER, nullptr, LayerCreateAscend, u"Move layer up")                               \
    X(1000081, "layer_create_descend", 0, LAYER, nullptr, LayerCreateDescend, u"Move layer down")                           \
    X(1000082, "layer_select_prev", 0, LAYER, nullptr, LayerSelectPrev, u"Select layer above current")                      \
    X(1000083, "layer_select_next", 0, LAYER, nullptr, LayerSelectNext, u"Select layer below current")                      \
    X(1000084, "layer_select_all", 0, LAYER, nullptr, LayerSelectAll, u"Select all layers")                                 \
    X(1000085, "layer_duplicate", 0, LAYER, nullptr, LayerDuplicate, u"Duplicate")                                          \
    X(1000086, "layer_delete", 0, LAYER, nullptr, LayerDelete, u"Delete")                                                   \
    X(1000087, "layer_clear", 0, LAYER, nullptr, LayerClear, u"Clear")                                                      \
    X(1000088, "layer_merge", 0, LAYER, nullptr, LayerMerge, u"Merge")                                                      \
    X(1000089, "layer_merge_all_q", 0, LAYER, nullptr, LayerMergeAllQ, u"Merge all dialog")                                 \
    X(1000090, "layer_merge_all", 0, LAYER, nullptr, LayerMergeAll, u"Merge all")                                           \
    X(1000091, "layer_show", 0, LAYER, nullptr, LayerShow, u"Show/hide")                                                    \
    X(1000092, "layer_clip", 0, LAYER, nullptr, LayerClip, u"Clip")                                                         \
    X(1000093, "layer_lock", 0, LAYER, nullptr, LayerLock, u"Lock")                                                         \
    X(1000094, "layer_lock_alpha", 0, LAYER, nullptr, LayerLockAlpha, u"Lock alpha")                                        \
    X(1000095, "layer_blend_prev", 0, LAYER, nullptr, LayerBlendPrev, u"Previous blend mode")                               \
    X(1000096, "layer_blend_next", 0, LAYER, nullptr, LayerBlendNext, u"Next blend mode")                                   \
    X(1000097, "layer_blend_normal", 0, LAYER, nullptr, LayerBlendNormal, u"Normal blend mode")                             \
    X(1000098, "layer_opacity_decrease", 5, LAYER, nullptr, LayerOpacityDecrease, u"Opacity decrease")                      \
    X(1000099, "layer_opacity_increase", 5, LAYER, nullptr, LayerOpacityIncrease, u"Opacity increase")                      \
    X(1000100, "layer_opacity_00", 0, LAYER, nullptr, LayerOpacity00, u"Opacity 0%")                                        \
    X(1000101, "layer_opacity_10", 0, LAYER, nullptr, LayerOpacity10, u"Opacity 10%")                                       \
    X(1000102, "layer_opacity_20", 0, LAYER, nullptr, LayerOpacity20, u"Opacity 20%")                                       \
    X(1000103, "layer_opacity_30", 0, LAYER, nullptr, LayerOpacity30, u"Opacity 30%")                                       \
    X(1000104, "layer_opacity_40", 0, LAYER, nullptr, LayerOpacity40, u"Opacity 40%")                                       \
    X(1000105, "layer_opacity_50", 0, LAYER, nullptr, LayerOpacity50, u"Opacity 50%")                                       \
    X(1000106, "layer_opacity_60", 0, LAYER, nullptr, LayerOpacity60, u"Opacity 60%")                                       \
    X(1000107, "layer_opacity_70", 0, LAYER, nullptr, LayerOpacity70, u"Opacity 70%")                                       \
    X(1000108, "layer_opacity_80", 0, LAYER, nullptr, LayerOpacity80, u"Opacity 80%")                                       \
    X(1000109, "layer_opacity_90", 0, LAYER, nullptr, LayerOpacity90, u"Opacity 90%")                                       \
    X(1000110, "layer_opacity_100", 0, LAYER, nullptr, LayerOpacity100, u"Opacity 100%")                                    \
    X(1000111, "layer_opacity_bake", 0, LAYER, nullptr, LayerOpacityBake, u"Bake opacity")                                  \
    X(1000068, "select_all_rect", 0, SELECT, nullptr, SelectAllRect, u"Select all as rectangle")                            \
    X(1000069, "select_all_lasso", 0, SELECT, nullptr, SelectAllLasso, u"Select all as lasso")                              \
    X(1000070, "select_all_frame", 0, SELECT, nullptr, SelectAllFrame, u"Select all canvas")                                \
    X(1000071, "select_deselect", 0, SELECT, nullptr, SelectDeselect, u"Deselect")                                          \
    X(1000072, "select_invert", 0, SELECT, nullptr, SelectInvert, u"Invert selection")                                      \
    X(1000112, "history_undo", 100, HISTORY, nullptr, HistoryUndo, u"Undo")                                                 \
    X(1000113, "history_redo", 100, HISTORY, nullptr, HistoryRedo, u"Redo")                                                 \
    X(1000114, "history_clear_q", 0, HISTORY, nullptr, HistoryClearQ, u"Clear history dialog")                              \
    X(1000115, "history_clear", 0, HISTORY, nullptr, HistoryClear, u"Clear history")                                        \
    X(1000138, "settings_user_interface", 0, SETTINGS, nullptr, SettingsUserInterface, u"User interface")                   \
    X(1000139, "settings_window_opacity", 0, SETTINGS, nullptr, SettingsWindowOpacity, u"Window opacity")                   \
    X(1000140, "settings_pen_mapping", 0, SETTINGS, nullptr, SettingsPenMapping, u"Pen mapping")                            \
    X(1000141, "settings_pen_pressure", 0, SETTINGS, nullptr, SettingsPenPressure, u"Pen pressure")                         \
    X(1000142, "settings_multi_touch", 0, SETTINGS, nullptr, SettingsMultiTouch, u"Multi-touch")                            \
    X(1000145, "settings_shortcuts", 0, SETTINGS, nullptr, SettingsShortcuts, u"Shortcuts")                                 \
    X(1000146, "settings_language", 0, SETTINGS, nullptr, SettingsLanguage, u"Language")                                    \
    X(1000117, "panel_toggle_all", 0, PANEL, nullptr, PanelToggleAll, u"Toggle all panels")                                 \
    X(1000118, "panel_close_all", 0, PANEL, nullptr, PanelCloseAll, u"Close all panels")                                    \
    X(1000119, "panel_console", 0, PANEL, nullptr, PanelConsole, u"Console")                                                \
    X(1000120, "panel_console_small", 0, PANEL, nullptr, PanelConsoleSmall, u"Small console")                               \
    X(1000121, "panel_console_large", 0, PANEL, nullptr, PanelConsoleLarge, u"Large console")                               \
    X(1000122, "panel_tool", 0, PANEL, nullptr, PanelTool, u"Show toolbar")                                                 \
    X(1000123, "panel_side", 0, PANEL, nullptr, PanelSide, u"Show sidebar")                                                 \
    X(1000124, "panel_line", 0, PANEL, nullptr, PanelLine, u"Line")                                                         \
    X(1000125, "panel_brush_list", 0, PANEL, nullptr, PanelBrushList, u"Brush list")                                        \
    X(1000126, "panel_brush_options", 0, PANEL, nullptr, PanelBrushOptions, u"Brush options")                               \
    X(1000127, "panel_color", 0, PANEL, nullptr, PanelColor, u"Color")                                                      \
    X(1000128, "panel_layer", 0, PANEL, nullptr, PanelLayer, u"Layer")                                                      \
    X(1000130, "panel_select", 0, PANEL, nullptr, PanelSelect, u"Select")                                                   \
    X(1000131, "panel_view", 0, PANEL, nullptr, PanelView, u"View")                                                         \
    X(1000132, "panel_numpad", 0, PANEL, nullptr, PanelNumpad, u"Numpad")                                                   \
    X(1000134, "panel_rulers", 0, PANEL, nullptr, PanelRulers, u"Show rulers")                                              \
    X(1000133, "panel_export", 0, PANEL, nullptr, PanelExport, u"Show Exportbar")                                           \
    X(1000136, "panel_performance", 0, PANEL, nullptr, PanelPerformance, u"Performance")                                    \
    X(1000135, "panel_cockpit", 0, PANEL, nullptr, PanelCockpit, u"Show cockpit")                                           \
    X(1000151, "tool_paint", 0, TOOL, nullptr, ToolPaint, u"Paint")                                                         \
    X(1000152, "tool_pixel", 0, TOOL, nullptr, ToolPixel, u"Pixel")                                                         \
    X(1000153, "tool_erase", 0, TOOL, nullptr, ToolErase, u"Eraser")                                                        \
    X(1000154, "tool_smudge", 0, TOOL, nullptr, ToolSmudge, u"Smudge")                                                      \
    X(1000155, "tool_bucket", 0, TOOL, nullptr, ToolBucket, u"Paint bucket")                                                \
    X(1000156, "tool_picker", 0, TOOL, nullptr, ToolPicker, u"Color picker")                                                \
    X(1000157, "tool_ruler", 0, TOOL, nullptr, ToolRuler, u"Ruler")                                                         \
    X(1000158, "tool_move", 0, TOOL, nullptr, ToolMove, u"Move")                                                            \
    X(1000159, "tool_magic", 0, TOOL, nullptr, ToolMagic, u"Magic wand")                                                    \
    X(1000160, "tool_lasso", 0, TOOL, nullptr, ToolLasso, u"Lasso selection")                                               \
    X(1000161, "tool_rectangle", 0, TOOL, nullptr, ToolRectangle, u"Rectangle selection")                                   \
    X(1000162, "tool_gradient", 0, TOOL, nullptr, ToolGradient, u"Gradient")                                                \
    X(1000163, "tool_slice", 0, TOOL, nullptr, ToolSlice, u"Slice")                                                         \
    X(1000164, "tool_zoom", 0, TOOL, nullptr, ToolZoom, u"Zoom")                                                            \
    X(1000165, "tool_rotate", 0, TOOL, nullptr, ToolRotate, u"Rotate")                                                      \
    X(1000166, "tool_hand", 0, TOOL, nullptr, ToolHand, u"Hand")                                                            \
    X(1000167, "tool_export", 0, TOOL, nullptr, ToolExport, u"Export")                                                      \
    X(1000168, "tool_expose", 0, TOOL, nullptr, ToolExpose, u"Expose")                                                      \
    X(1000169, "tool_background", 0, TOOL, nullptr, ToolBackground, u"Background")                                          \
    X(1000170, "tool_crop", 0, TOOL, nullptr, ToolCrop, u"Crop")                                                            \
    X(1000171, "tool_adjust_value", 0, TOOL, nullptr, ToolAdjustValue, u"Adjust value")                                     \
    X(1000172, "tool_adjust_color_balance", 0, TOOL, nullptr, ToolAdjustColorBalance, u"Color balance")                     \
    X(1000173, "tool_adjust_hue_saturation", 0, TOOL, nullptr, ToolAdjustHueSaturation, u"Hue saturation")                  \
    X(1000174, "tool_colorize", 0, TOOL, nullptr, ToolColorize, u"Colorize")                                                \
    X(1000175, "tool_alpha", 0, TOOL, nullptr, ToolAlpha, u"Alpha")                                                         \
    X(1000176, "tool_resize", 0, TOOL, nullptr, ToolResize, u"Resize")                                                      \
    X(1000177, "tool_transform", 0, TOOL, nullptr, ToolTransform, u"Transform")                                             \
    X(1000178, "tool_brush_angle", 0, TOOL, nullptr, ToolBrushAngle, u"Brush angle")                                        \
    X(1000179, "tool_brush_size", 0, TOOL, nullptr, ToolBrushSize, u"Brush size")                                           \
    X(1000180, "while_down_hand", 0, WHILE_DOWN, nullptr, WhileDownHand, u"Hand")                                           \
    X(1000181, "while_down_zoom", 0, WHILE_DOWN, nullptr, WhileDownZoom, u"Zoom")                                           \
    X(1000182, "while_down_brush_size", 0, WHILE_DOWN, nullptr, WhileDownBrushSize, u"Brush size")                          \
    X(1000183, "while_down_brush_flow", 0, WHILE_DOWN, nullptr, WhileDownBrushFlow, u"Brush flow")                          \
    X(1000184, "while_down_brush_angle", 0, WHILE_DOWN, nullptr, WhileDownBrushAngle, u"Brush angle")                       \
    X(1000185, "while_down_brush_opacity", 0, WHILE_DOWN, nullptr, WhileDownBrushOpacity, u"Brush opacity")                 \
    X(1000187, "line_normal", 0, LINE, nullptr, LineNormal, u"Normal")                                                      \
    X(1000188, "line_normal_stabilizer_decrease", 0, LINE, nullptr, LineNormalStabilizerDecrease, u"Stabilizer decrease")   \
    X(1000189, "line_normal_stabilizer_increase", 0, LINE, nullptr, LineNormalStabilizerIncrease, u"Stabilizer increase")   \
    X(1000190, "line_smooth", 0, LINE, nullptr, LineSmooth, u"Smooth")                                                      \
    X(1000191, "line_smooth_decrease", 0, LINE, nullptr, LineSmoothDecrease, u"Smooth decrease")                            \
    X(1000192, "line_smooth_increase", 0, LINE, nullptr, LineSmoothIncrease, u"Smooth increase")                            \
    X(1000193, "line_line", 0, LINE, nullptr, LineLine, u"Line")                                                            \
    X(1000194, "line_line_rotate_left", 15, LINE, nullptr, LineLineRotateLeft, u"Line rotate left")                         \
    X(1000195, "line_line_rotate_right", 15, LINE, nullptr, LineLineRotateRight, u"Line rotate right")                      \
    X(1000196, "line_ruler", 0, LINE, nullptr, LineRuler, u"Ruler")                                                         \
    X(1000197, "line_ellipse", 0, LINE, nullptr, LineEllipse, u"Ellipse")                                                   \
    X(1000198, "line_isometric", 0, LINE, nullptr, LineIsometric, u"Isometric")                                             \
    X(1000199, "line_perspective", 0, LINE, nullptr, LinePerspective, u"Perspective")                                       \
    X(1000200, "line_symmetry", 0, LINE, nullptr, LineSymmetry, u"Symmetry")                                                \
    X(1000201, "brush_set", 0, BRUSH, nullptr, BrushSet, u"Set brush")                                                      \
    X(1000202, "brush_reset", 0, BRUSH, nullptr, BrushReset, u"Reset brush")                                                \
    X(1000204, "brush_size_decrease", 15, BRUSH, nullptr, BrushSizeDecrease, u"Size decrease")                              \
    X(1000205, "brush_size_increase", 15, BRUSH, nullptr, BrushSizeIncrease, u"Size increase")                              \
    X(1000206, "brush_angle_decrease", 10, BRUSH, nullptr, BrushAngleDecrease, u"Angle decrease")                           \
    X(1000207, "brush_angle_increase", 10, BRUSH, nullptr, BrushAngleIncrease, u"Angle increase")                           \
    X(1000208, "brush_flow_decrease", 5, BRUSH, nullptr, BrushFlowDecrease, u"Flow decrease")                               \
    X(1000209, "brush_flow_increase", 5, BRUSH, nullptr, BrushFlowIncrease, u"Flow increase")                               \
    X(1000210, "brush_opacity_decrease", 5, BRUSH, nullptr, BrushOpacityDecrease, u"Opacity decrease")                      \
    X(1000211, "brush_opacity_increase", 5, BRUSH, nullptr, BrushOpacityIncrease, u"Opacity increase")                      \
    X(1000212, "brush_opacity_10", 0, BRUSH, nullptr, BrushOpacity10, u"Opacity 10%")                                       \
    X(1000213, "brush_opacity_20", 0, BRUSH, nullptr, BrushOpacity20, u"Opacity 20%")                                       \
    X(1000214, "brush_opacity_30", 0, BRUSH, nullptr, BrushOpacity30, u"Opacity 30%")                                       \
    X(1000215, "brush_opacity_40", 0, BRUSH, nullptr, BrushOpacity40, u"Opacity 40%")                                       \
    X(1000216, "brush_opacity_50", 0, BRUSH, nullptr, BrushOpacity50, u"Opacity 50%")                                       \
    X(1000217, "brush_opacity_60", 0, BRUSH, nullptr, BrushOpacity60, u"Opacity 60%")                                       \
    X(1000218, "brush_opacity_70", 0, BRUSH, nullptr, BrushOpacity70, u"Opacity 70%")                                       \
    X(1000219, "brush_opacity_80", 0, BRUSH, nullptr, BrushOpacity80, u"Opacity 80%")                                       \
    X(1000220, "brush_opacity_90", 0, BRUSH, nullptr, BrushOpacity90, u"Opacity 90%")                                       \
    X(1000221, "brush_opacity_100", 0, BRUSH, nullptr, BrushOpacity100, u"Opacity 100%")                                    \
    X(1000229, "color_reset", 0, COLOR, nullptr, ColorReset, u"Reset")                                                      \
    X(1000230, "color_swap", 0, COLOR, nullptr, ColorSwap, u"Swap")                                                         \
    X(1000231, "color_copy", 0, COLOR, nullptr, ColorCopy, u"Copy")                                                         \
    X(1000232, "color_paste", 0, COLOR, nullptr, ColorPaste, u"Paste")                                                      \
    X(1000233, "color_hue_cooler", 10, COLOR, nullptr, ColorHueCooler, u"Hue cooler")                                       \
    X(1000234, "color_hue_warmer", 10, COLOR, nullptr, ColorHueWarmer, u"Hue warmer")                                       \
    X(1000235, "color_hue_rotate_180", 0, COLOR, nullptr, ColorHueRotate180, u"Hue compliment")                             \
    X(1000236, "color_hue_rotate_left", 10, COLOR, nullptr, ColorHueRotateLeft, u"Hue rotate left")                         \
    X(1000237, "color_hue_rotate_right", 10, COLOR, nullptr, ColorHueRotateRight, u"Hue rotate right")                      \
    X(1000238, "color_saturation_decrease", 5, COLOR, nullptr, ColorSaturationDecrease, u"Saturation decrease")             \
    X(1000239, "color_saturation_increase", 5, COLOR, nullptr, ColorSaturationIncrease, u"Saturation increase")             \
    X(1000240, "color_lightness_decrease", 5, COLOR, nullptr, ColorLightnessDecrease, u"Lightness decrease")                \
    X(1000241, "color_lightness_increase", 5, COLOR, nullptr, ColorLightnessIncrease, u"Lightness increase")                \
    X(1000242, "color_lightness_00", 0, COLOR, nullptr, ColorLightness00, u"Lightness 0%")                                  \
    X(1000243, "color_lightness_10", 0, COLOR, nullptr, ColorLightness10, u"Lightness 10%")                                 \
    X(1000244, "color_lightness_20", 0, COLOR, nullptr, ColorLightness20, u"Lightness 20%")                                 \
    X(1000245, "color_lightness_30", 0, COLOR, nullptr, ColorLightness30, u"Lightness 30%")                                 \
    X(1000246, "color_lightness_40", 0, COLOR, nullptr, ColorLightness40, u"Lightness 40%")                                 \
    X(1000247, "color_lightness_50", 0, COLOR, nullptr, ColorLightness50, u"Lightness 50%")                                 \
    X(1000248, "color_lightness_60", 0, COLOR, nullptr, ColorLightness60, u"Lightness 60%")                                 \
    X(1000249, "color_lightness_70", 0, COLOR, nullptr, ColorLightness70, u"Lightness 70%")                                 \
    X(1000250, "color_lightness_80", 0, COLOR, nullptr, ColorLightness80, u"Lightness 80%")                                 \
    X(1000251, "color_lightness_90", 0, COLOR, nullptr, ColorLightness90, u"Lightness 90%")                                 \
    X(1000252, "color_lightness_100", 0, COLOR, nullptr, ColorLightness100, u"Lightness 100%")                              \
    X(1000259, "misc_nothing", 0, MISC, nullptr, MiscNothing, u"Nothing")

// The order must match menu_texts below, since ROW turns the menu column into an index with
// MENU_##menu. Nothing checks this at compile time: a value inserted here and not at the same
// place there would move the following menus' rows under the wrong heading.
enum {
    MENU_FILE,
    MENU_EDIT,
    MENU_VIEW,
    MENU_CANVAS,
    MENU_LAYER,
    MENU_SELECT,
    MENU_HISTORY,
    MENU_SETTINGS,
    MENU_PANEL,
    MENU_TOOL,
    MENU_WHILE_DOWN,
    MENU_LINE,
    MENU_BRUSH,
    MENU_COLOR,
    MENU_MISC,
};

// The interface text variables of the table, which the translation table
// fills at start: the menus, the submenus and one item per row.
const char16_t *textActionMenuFile = u"File";
const char16_t *textActionMenuEdit = u"Edit";
const char16_t *textActionMenuView = u"View";
const char16_t *textActionMenuCanvas = u"Canvas";
const char16_t *textActionMenuLayer = u"Layer";
const char16_t *textActionMenuSelect = u"Select";
const char16_t *textActionMenuHistory = u"History";
const char16_t *textActionMenuSettings = u"Settings";
const char16_t *textActionMenuPanel = u"Panel";
const char16_t *textActionMenuTool = u"Tool";
const char16_t *textActionMenuWhileDown = u"While down";
const char16_t *textActionMenuLine = u"Line";
const char16_t *textActionMenuBrush = u"Brush";
const char16_t *textActionMenuColor = u"Color";
const char16_t *textActionMenuMisc = u"Misc";
// Submenus have no enum. Rows name these variables directly by address, and rows of one submenu
// share one variable, as the three "New" rows do, so one translated text serves them all.
const char16_t *textActionSubmenuNew = u"New";
const char16_t *textActionSubmenuGrid = u"Grid";
const char16_t *textActionSubmenuClearDialog = u"Clear dialog";
// Defines one global text variable per row, starting with the English text, so a text that no
// translation replaces still shows something. The name column must be unique, or the variable
// would be defined twice.
#define ITEM_TEXT(id, key, value, menu, submenu, name, item) const char16_t *textAction##name = item;
// These definitions have to come before com_actions, because each row there takes the address of
// its own variable.
COM_ACTION_ROWS(ITEM_TEXT)

static const char16_t **const menu_texts[] = {
    &textActionMenuFile,  &textActionMenuEdit,     &textActionMenuView,   &textActionMenuCanvas,
    &textActionMenuLayer, &textActionMenuSelect,   &textActionMenuHistory, &textActionMenuSettings,
    &textActionMenuPanel, &textActionMenuTool,     &textActionMenuWhileDown, &textActionMenuLine,
    &textActionMenuBrush, &textActionMenuColor,    &textActionMenuMisc};

// Pasting needs the id column to be a plain number, such as ROW_1000002. A repeated id gives the
// same enumerator twice and stops the build, so ids in the table are unique.
#define ROW_INDEX(id, key, value, menu, submenu, name, item) ROW_##id,
// The enumerators count up from 0 in row order, so ACTION_ROW_END, which follows the last row,
// equals the number of rows.
enum { COM_ACTION_ROWS(ROW_INDEX) ACTION_ROW_END };
// A row added or removed needs COM_ACTION_COUNT changed with it. With too small a count the array
// would overflow its initialisers, and with too large a one it would hold extra zero rows.
static_assert(ACTION_ROW_END == COM_ACTION_COUNT, "the action table has 205 rows");

// The row keeps addresses of the text variables, not the texts, so a text assigned later is seen
// through the row. The path and the hash link start empty and are filled by Com_InitActions.
#define ROW(id, key, value, menu, submenu, name, item) \
    {id, key, value, menu_texts[MENU_##menu], submenu, &textAction##name, {0}, nullptr},
// The extra last row has id 0 and ends the walk in Com_InitActions, so no real action may use id
// 0.
action_t com_actions[COM_ACTION_COUNT + 1] = {COM_ACTION_ROWS(ROW){0, nullptr, 0, nullptr, nullptr, nullptr, {0}, nullptr}};

// Heads of the chains that run through action_t::next. Before Com_InitActions all are null, so a
// lookup finds nothing and Com_GetActionValue gives 0.
static action_t *action_hash[ACTION_BUCKETS];

// Both are written only by Com_ExecuteAction, and only after an action was let through. A refused
// action leaves the previous id and time in place.
int32_t com_last_action;
int32_t com_last_action_time;

// ---------------------------------------------------------------------------
// The table

void Com_InitActions(void) {
    // Clearing first lets this function run again. With old heads left in, a row alone in its
    // bucket would be linked to itself, and a search for an absent id in that bucket would never
    // end.
    memset(action_hash, 0, sizeof(action_hash));
    // The walk stops at the row with id 0, which therefore never enters the hash.
    for (action_t *row = com_actions; row->id != 0; row++) {
        // Later rows come first in their bucket.
        row->next = action_hash[row->id & 0xFF];
        // The ids span slightly more than 256 numbers, so chains are needed: 1000003 and 1000259
        // differ by exactly 256 and both land in bucket 67. The second one is then the head and
        // the first follows it.
        action_hash[row->id & 0xFF] = row;
        // A submenu variable that holds a null text is treated like no submenu. The row's pointer
        // is dropped for good, so setting the text later and calling this again does not bring the
        // submenu back. An empty text is kept here and is handled when the path is built.
        if (row->submenu && !*row->submenu) {
            row->submenu = nullptr;
        }
        // The same rule for the item text: afterwards a non-null item pointer is known to have led
        // to a non-null text at this time.
        if (row->item && !*row->item) {
            row->item = nullptr;
        }
        // Unlike the other two, the menu pointer needs no test, because ROW fills it from
        // menu_texts for each real row.
        const char16_t *menu = *row->menu;
        // A missing part becomes an empty string, so the first character can be tested below
        // without a null check.
        const char16_t *submenu = row->submenu ? *row->submenu : u"";
        const char16_t *item = row->item ? *row->item : u"";
        // A separator is written only before a part that has text. Row 1000002 gives "File > New >
        // Infinite canvas", and row 1000015, without a submenu, gives "File > Open". The path is a
        // copy made now, so it keeps the old wording if the text variables change later, until
        // this function runs again.
        MT_SnPrintfWide(row->path, COM_ACTION_PATH_SIZE, u"%s%s%s%s%s", menu, submenu[0] ? u" > " : u"", submenu,
                        item[0] ? u" > " : u"", item);
    }
}

// Returns the row itself, not a copy, or null when the table has no such id. A null does not mean
// that the id is unknown to the rules: Com_IsActionAvailable also handles commands without a row,
// such as ACTION_GUIDES_DELETE_ALL.
action_t *Com_FindAction(int32_t id) {
    // The mask gives 0 to 255 for any id, negative ones too, so the index needs no range check.
    for (action_t *row = action_hash[id & 0xFF]; row; row = row->next) {
        // The full id must be compared, since different ids can share the low eight bits.
        if (row->id == id) {
            return row;
        }
    }
    return nullptr;
}

// Gives the step from the row, for example 25 for zooming at the cursor or 15 for brush size. A
// result of 0 means either a row without a step or an id without a row, and the caller cannot tell
// the two apart.
int32_t Com_GetActionValue(int32_t id) {
    action_t *row = Com_FindAction(id);
    return row ? row->value : 0;
}

// Returns 0 when the action was refused and a nonzero time when it was performed. The value is
// passed on as given: a caller who wants the table's step must fetch it or use Com_RunAction.
int32_t Com_ExecuteAction(int32_t id, int32_t value, void *a, void *b, int32_t modifiers, int32_t key) {
    // The check is made at the moment of running, so a menu or button drawn while the action was
    // still allowed cannot start it after the state has changed.
    if (!Com_IsActionAvailable(id)) {
        return 0;
    }
    Com_PerformAction(id, value, a, b, modifiers, key);
    // Recorded after the action is performed, so code running inside Com_PerformAction still sees
    // the previous id. If an action runs another one through this function, the outer id is the
    // one that remains.
    com_last_action = id;
    // The cast keeps the low 32 bits of the clock, so the time can be negative or exactly 0 on a
    // large count. Callers should therefore compare the result with 0 and not test for a positive
    // number.
    com_last_action_time = (int32_t)Std_Milliseconds();
    // The time is the caller's sign that the action ran, so it is never 0.
    return com_last_action_time ? com_last_action_time : 1;
}

// For callers that have only an id. Running "history_undo" this way passes its table value 100,
// while an id without a row passes 0.
int32_t Com_RunAction(int32_t id) { return Com_ExecuteAction(id, Com_GetActionValue(id), nullptr, nullptr, 0, 0); }

// ---------------------------------------------------------------------------
// The layers the rules look at

static int IsTopLevel(const layer_t *layer) { return layer->group == layer->id; }

// Takes a position in the layer order, not a layer id, and maps it through layerOrder to the slot
// in layersById. Positions count downwards, so index + 1 is the layer below. Positions out of
// range give null, which lets callers ask for a neighbour without testing the ends first. The
// snapshot itself must not be null.
static layer_t *LayerAt(const snapshot_t *s, int32_t index) {
    return index >= 0 && index < s->layerCount ? s->layersById[s->layerOrder[index]] : nullptr;
}

// The facts about the selected layers that the rules share.
struct selection_facts_t {
    // Number of selected layers, used to tell an empty selection from one that holds just the
    // background.
    int32_t count;
    int32_t pixel_locked;       // some selected layer is pixel-locked
    int32_t background;         // the background is selected
    int32_t only_background;    // every selected layer is the background
    int32_t has_content;        // some selected layer's root has a child
    int32_t translucent;        // some selected layer has an opacity below 1
};

// Gathers the facts in one place so that the rules agree on what the selection is. The snapshot
// must not be null, so callers test it first. With no layer selected every fact stays 0, and rules
// that only refuse on a fact then let the action through.
static selection_facts_t SelectionFacts(const snapshot_t *s) {
    selection_facts_t f = {};
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = LayerAt(s, i);
        // A null slot is passed over like an unselected layer, so it adds to no fact.
        if (layer == nullptr || !(layer->flags & LAYER_SELECTED)) {
            continue;
        }
        f.count++;
        // The comparison turns the flag bit into 0 or 1 before it is merged in, so the fields hold
        // plain truth values whatever bit the flag uses.
        f.pixel_locked |= (layer->flags & LAYER_PIXEL_LOCK) != 0;
        f.background |= (layer->flags & LAYER_BACKGROUND) != 0;
        f.has_content |= !SV_IsLayerEmpty(layer);
        // One layer below full opacity is enough: opacities of 1.0 and 0.6 set this, two layers at
        // 1.0 do not.
        f.translucent |= layer->opacity < 1.0f;
    }
    // Assumed true when anything is selected, then disproved by the second pass. With the
    // background and one other layer selected, background is 1 and only_background is 0. With the
    // background alone, both are 1.
    f.only_background = f.count > 0;
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = LayerAt(s, i);
        if (layer && (layer->flags & LAYER_SELECTED) && !(layer->flags & LAYER_BACKGROUND)) {
            f.only_background = 0;
        }
    }
    return f;
}

// Fills the shared list sv_merge_layers from top to bottom and returns how many entries are valid.
// The result is 0 or at least 2, never 1, because a single layer either gains a partner or the
// merge is given up. Callers must go by the count, since entries beyond it can be left from an
// earlier call.
int32_t Com_CollectMergeLayers(void) {
    snapshot_t *s = Com_Snapshot();
    if (s == nullptr) {
        return 0;
    }
    int32_t count = 0;
    // Read only when exactly one layer was found, and by then it holds that layer's position, so
    // the -1 never reaches LayerAt.
    int32_t last_index = -1;
    for (int32_t i = 0; i < s->layerCount; i++) {
        layer_t *layer = LayerAt(s, i);
        // Selected layers that belong to another layer's group are left out, and only those whose
        // group is their own id are listed.
        if (layer && (layer->flags & LAYER_SELECTED) && IsTopLevel(layer)) {
            sv_merge_layers[count++] = layer;
            last_index = i;
        }
    }
    if (count == 1) {
        // One layer merges into the one directly below it.
        layer_t *below = LayerAt(s, last_index + 1);
        // The lowest layer has nothing beneath it to merge into. Its entry is already in the list
        // at this point, but the returned 0 marks the list as empty.
        if (below == nullptr) {
            return 0;
        }
        // The partner is added although it is not selected. For a single selected layer at
        // position 2, the list becomes the layers at positions 2 and 3.
        sv_merge_layers[count++] = below;
    }
    return count;
}

// Beyond giving an answer, this call refills sv_merge_layers, so merely asking whether a merge is
// available replaces the list's earlier contents. The snapshot argument is not used for
// collecting: Com_CollectMergeLayers fetches the current one itself.
static int MergeAvailable(const snapshot_t *s) {
    int32_t n = Com_CollectMergeLayers();
    if (n < 1) {
        return 0;
    }
    for (int32_t i = 0; i < n; i++) {
        // The locks are tested on the collected list and not on the selection, because the list
        // can hold the unselected layer below. A lock on that partner must refuse the merge as
        // well, and here an alpha lock counts as much as a pixel lock.
        if (sv_merge_layers[i]->flags & (LAYER_PIXEL_LOCK | LAYER_ALPHA_LOCK)) {
            return 0;
        }
    }
    // The clipping rule covers pairs only, whether both layers were selected or the lower one was
    // added as partner. Three or more layers skip it.
    if (n == 2) {
        // Merging a clipped pair apart would change what the picture shows.
        const layer_t *upper = sv_merge_layers[0], *lower = sv_merge_layers[1];
        // May be null when the upper layer is the topmost one, hence the test before its flags are
        // read.
        const layer_t *above = SV_LayerAbove(upper);
        // An upper layer that is itself clipped is always accepted. An unclipped one is refused in
        // two cases: the lower layer is clipped, or the layer above the pair is clipped. So
        // clipped over clipped passes, while unclipped over clipped does not.
        if (!(upper->flags & LAYER_CLIPPED) &&
            ((lower->flags & LAYER_CLIPPED) || (above != nullptr && (above->flags & LAYER_CLIPPED)))) {
            return 0;
        }
    }
    return 1;
}

static int32_t VisibleHistoryLength(void) { return SV_CountVisibleSnapshots(); }

// The camera rules share one refusal: a locked view or the expose tool.
static int ViewFree(void) { return !com.view_locked && com.selected_tool != TOOL_EXPOSE; }

// Tries the fit on a copy of the camera and compares the result with the current target, so that
// the command is offered only when it would visibly do something. The real camera is not touched.
static int FitChangesView(void) {
    int32_t min[2], max[2];
    // The bounds are asked for only when a fit is possible at all, and min and max are used only
    // after that call has succeeded.
    if (!Com_CanFitOnScreen() || !Com_GetContentBounds(min, max)) {
        return 0;
    }
    // Must be a copy: fitting com.target itself would move the view each time a menu asks whether
    // the command is available.
    camera_t fitted = com.target;
    Com_ZoomToRect(&fitted, min[0], min[1], max[0], max[1], COM_FIT_NO_MAGNIFY);
    // Small differences count as already fitted: one degree of rotation, one unit of position and
    // 0.01 of zoom. A shift of 0.8 with the zoom off by 0.005 gives 0, while a zoom difference of
    // 0.02 alone gives 1. Both angles are wrapped first so that they are compared in the same
    // range.
    return Math_AngleDistance(Com_WrapAngle(fitted.rotation), Com_WrapAngle(com.target.rotation)) > 1.0f ||
           fabsf(fitted.x - com.target.x) > 1.0f || fabsf(fitted.y - com.target.y) > 1.0f ||
           fabsf(fitted.zoom - com.target.zoom) > 0.01f;
}

// Ids that stay available while a tool is busy: new documents and opening,
// closing, the view, window states, the rulers and the while-down keys of
// navigation.
static int AllowedWhileBusy(int32_t id) {
    // The comparisons rely on the numeric order of the ids, so an id placed inside one of these
    // ranges becomes allowed without further change. Saving lies just past the opening range, as
    // 1000016 follows 1000015 in the table, and so has to wait until the tool is done.
    return (id >= ACTION_FILE_NEW_INFINITE && id <= ACTION_FILE_OPEN) || id == ACTION_FILE_CLOSE || (id >= ACTION_VIEW_LOCK && id <= ACTION_VIEW_SHOW_CURSOR) ||
           (id >= ACTION_WINDOW_MINIMIZE && id <= ACTION_WINDOW_FULL_SCREEN) || id == ACTION_PANEL_RULERS || id == ACTION_WHILE_DOWN_HAND || id == ACTION_WHILE_DOWN_ZOOM;
}

// The tests go from general to special: ids that are not actions, the busy tool, the camera
// refusal, the rule of the single command and last the range of blend and opacity commands. An id
// that meets no rule is available. Apart from the merge rule, which refills sv_merge_layers, the
// function itself changes no state, and it gives nonzero for yes.
int32_t Com_IsActionAvailable(int32_t id) {
    // Ids outside the action range have no rules here and are passed, so the gate does not hold
    // back other messages that share the same id space.
    if (id < MSG_ACTION_FIRST || id > MSG_ACTION_LAST) {
        return 1;
    }
    // This comes before all single rules, so a case below need not think about a tool in the
    // middle of its work unless its id is listed in AllowedWhileBusy.
    if (!AllowedWhileBusy(id) && Com_IsToolBusy()) {
        return 0;
    }
    // Can be null, so each rule that reads the snapshot tests s first. Keep that order when adding
    // a rule, because SelectionFacts and the layer loops read through the pointer at once.
    snapshot_t *s = Com_Snapshot();
    // Covers the flip, zoom, rotate and fit commands together, so their cases below need only say
    // whether there is anything left to change. Locking the view lies outside the range on purpose
    // of use: were it inside, a locked view could not be unlocked.
    if ((id >= ACTION_VIEW_FLIP_HORZ && id <= ACTION_VIEW_FIT_ON_SCREEN) && !ViewFree()) {
        return 0;
    }
    switch (id) {
    case ACTION_FILE_SAVE:
        // A document without a file name can always be saved, even when nothing has changed. One
        // with a name can be saved only while it is out of step with its file.
        return !(SV_HasFileName() && SV_IsSynchronized());
    case ACTION_EDIT_CUT:
    case ACTION_EDIT_FILL:
    case ACTION_SELECT_DESELECT:
    case ACTION_SELECT_INVERT:
        // These four work on the selected area and have no meaning without one. Copying has no
        // case of its own and stays available without a selection.
        return s && s->selection != nullptr;
    case ACTION_EDIT_PASTE:
        // The clipboard is asked last, so the system call is made only when the document could
        // take another layer.
        return s && Com_CanAddLayer() && Win_ClipboardHasImage();
    case ACTION_EDIT_CLEAR:
    // SelectionFacts records pixel locks but not alpha locks, and these two commands must respect
    // both, so the layers are walked here. One locked layer among the selected ones is enough to
    // refuse, while locks on unselected layers do not matter.
    case ACTION_EDIT_CROP: {
        if (!s || s->selection == nullptr) {
            return 0;
        }
        for (int32_t i = 0; i < s->layerCount; i++) {
            layer_t *layer = LayerAt(s, i);
            if (layer && (layer->flags & LAYER_SELECTED) && (layer->flags & (LAYER_PIXEL_LOCK | LAYER_ALPHA_LOCK))) {
                return 0;
            }
        }
        return 1;
    }
    case ACTION_EDIT_VALUE_TO_ALPHA:
    case ACTION_EDIT_VALUE_TO_ALPHA_INVERTED:
    case ACTION_TOOL_ALPHA:
        // The background refuses these commands even when it is selected together with other
        // layers, which is stricter than the only_background test used for blending.
        return s && !SelectionFacts(s).background;
    case ACTION_VIEW_LOCK:
        // A locked view must still pass, since the same command releases the lock. Only the expose
        // tool refuses it.
        return com.selected_tool != TOOL_EXPOSE;
    case ACTION_VIEW_FLIP_RESET:
        // An unflipped axis is exactly 1, so one flipped axis makes the reset worth offering.
        return com.target.flip_x != 1.0f || com.target.flip_y != 1.0f;
    case ACTION_VIEW_ZOOM_SNAP:
        // Offered only between whole zoom steps: 2.5 differs from its floor 2 and passes, 3.0 does
        // not. Negative values work too, as -1.5 has the floor -2.
        return com.target.zoom != floorf(com.target.zoom);
    case ACTION_VIEW_ZOOM_RESET:
        // Zoom 0 is the reset state, so the command has nothing to do there.
        return com.target.zoom != 0.0f;
    case ACTION_VIEW_ZOOM_IN_CENTER:
    case ACTION_VIEW_ZOOM_IN_CURSOR:
        // The limit is compared exactly, so zooming in stays available until the target stands on
        // the limit itself. The limit for zooming in is a host setting, while the one for zooming
        // out is asked from Com_GetMaxZoom each time.
        return com.target.zoom != host_values.zoom_in_limit;
    case ACTION_VIEW_ZOOM_OUT_CENTER:
    case ACTION_VIEW_ZOOM_OUT_CURSOR:
        return com.target.zoom != Com_GetMaxZoom();
    case ACTION_VIEW_ROTATE_SNAP:
        // The remainder is 0 at each quarter turn: 180 gives 0 and is refused, 45 gives 45 and
        // passes. Negative angles work as well, since the -0 left by -90 compares equal to 0.
        return fmodf(com.target.rotation, 90.0f) != 0.0f;
    case ACTION_VIEW_ROTATE_RESET:
        return com.target.rotation != 0.0f;
    case ACTION_VIEW_FIT_ON_SCREEN:
        return FitChangesView();
    case ACTION_GUIDES_DELETE_ALL:
        return s && s->guides != nullptr;
    case ACTION_SELECT_ALL_RECT:
    case ACTION_SELECT_ALL_LASSO:
        // One selected layer with content is enough. No existing selection area is needed, because
        // these commands create one.
        return s && SelectionFacts(s).has_content;
    case ACTION_SELECT_ALL_FRAME:
    case ACTION_PAGE_CANVAS_APPEARANCE:
        return s && s->frameSet;
    case ACTION_PAGE_LAYER_BACKGROUND: {
        // The lookup is skipped without a snapshot, and a document without a background gives
        // null, so both cases end as not available. A background that already has content is
        // refused too.
        layer_t *background = s ? SV_GetBackgroundLayer(s) : nullptr;
        return background && SV_IsLayerEmpty(background);
    }
    case ACTION_CANVAS_INFINITE:
        return com.selected_tool != TOOL_RESIZE;
    // The dialog and the clearing itself share one rule, so the dialog cannot be opened when its
    // action would be refused. The same pairing is used for merging all layers and for clearing
    // the history.
    case ACTION_CANVAS_CLEAR_Q:
    case ACTION_CANVAS_CLEAR:
        return SV_IsRunning() && !SV_IsUntouchedDocument();
    case ACTION_LAYER_CREATE_ABOVE:
        return s && Com_CanAddLayer();
    case ACTION_LAYER_CREATE_ASCEND: {
        layer_t *first = s ? SV_GetFirstSelectedLayer(s) : nullptr;
        // Only the first selected layer decides, even when several are selected. The background
        // keeps its place, and a layer with nothing above it is already at the top.
        return first && !(first->flags & LAYER_BACKGROUND) && SV_LayerAbove(first) != nullptr;
    }
    case ACTION_LAYER_CREATE_DESCEND: {
        layer_t *first = s ? SV_GetFirstSelectedLayer(s) : nullptr;
        // At least two layers must lie below. With four layers, position 1 leaves 4 - 1 - 1 = 2
        // and may move down, while position 2 leaves 1 and may not, so nothing moves beneath the
        // lowest layer. The lowest itself leaves 0 and is refused by the same test.
        return first && s->layerCount - 1 - SV_LayerOrderIndex(first) >= 2;
    }
    case ACTION_LAYER_DUPLICATE: {
        if (!s || !Com_CanAddLayer()) {
            return 0;
        }
        // When the background is among the selected layers, duplicating needs a selection area as
        // well. Without the background, no area is needed.
        return !SelectionFacts(s).background || s->selection != nullptr;
    }
    case ACTION_LAYER_DELETE: {
        if (!s) {
            return 0;
        }
        selection_facts_t f = SelectionFacts(s);
        // Either fact refuses the whole command: a selection is not deleted in part when one of
        // its layers is locked or is the background.
        return !f.pixel_locked && !f.background;
    }
    case ACTION_LAYER_CLEAR: {
        layer_t *first = s ? SV_GetFirstSelectedLayer(s) : nullptr;
        // The lock is checked over all selected layers, but emptiness only on the first one. A
        // non-null first also proves that the snapshot exists, which SelectionFacts needs.
        return first && !SelectionFacts(s).pixel_locked && !SV_IsLayerEmpty(first);
    }
    case ACTION_LAYER_MERGE:
        // The selection is checked before the merge list, because it includes selected layers
        // inside groups that Com_CollectMergeLayers leaves out. A pixel lock on one of those
        // refuses the merge before the list is even collected.
        return s && !SelectionFacts(s).pixel_locked && MergeAvailable(s);
    case ACTION_LAYER_MERGE_ALL_Q:
    case ACTION_LAYER_MERGE_ALL:
        return s && s->layerCount > 1;
    case ACTION_LAYER_CLIP: {
        if (!s) {
            return 0;
        }
        // Clipping is refused for the background and for the layer directly above it. A document
        // without a background leaves above null as well, so neither test applies and the command
        // is available.
        layer_t *background = SV_GetBackgroundLayer(s);
        layer_t *above = background ? SV_LayerAbove(background) : nullptr;
        return !(background && (background->flags & LAYER_SELECTED)) && !(above && (above->flags & LAYER_SELECTED));
    }
    case ACTION_LAYER_LOCK_ALPHA:
        // Refused only when the background is all that is selected. If other layers are selected
        // with it, the command is available.
        return s && !SelectionFacts(s).only_background;
    case ACTION_LAYER_OPACITY_BAKE: {
        if (!s) {
            return 0;
        }
        selection_facts_t f = SelectionFacts(s);
        // At full opacity there is nothing to bake, so at least one selected layer must be below
        // 1, and none may be pixel-locked.
        return !f.pixel_locked && f.translucent;
    }
    case ACTION_HISTORY_UNDO:
        return s && SV_GetPrevSnapshot(s) != nullptr;
    case ACTION_HISTORY_REDO:
        return s && SV_GetNextSnapshot(s) != nullptr;
    case ACTION_HISTORY_CLEAR_Q:
    case ACTION_HISTORY_CLEAR:
        // With a single visible snapshot there is no history to drop. The status must also be past
        // SV_STATUS_CALCULATING, which relies on the numeric order of the status values.
        return SV_IsRunning() && VisibleHistoryLength() > 1 && SV_GetStatus(nullptr) > SV_STATUS_CALCULATING;
    case ACTION_PANEL_TOGGLE_ALL:
        // Compares the count without a flag to the count for PANEL_FLAG_UNDER_OPENER. With 3 and 3
        // there is nothing to toggle and the answer is 0, with 3 and 2 it is 1. Closing all panels
        // asks only for the first count, so it can be available when toggling is not.
        return Shell_CountPanels(0) > Shell_CountPanels(PANEL_FLAG_UNDER_OPENER);
    case ACTION_PANEL_CLOSE_ALL:
        return Shell_CountPanels(0) > 0;
    case ACTION_SETTINGS_PEN_MAPPING:
        return Win_GetPointerInputMode() == 3;
    case ACTION_SETTINGS_MULTI_TOUCH:
        return Win_GetOSVersion() >= 2;
    case ACTION_TOOL_MOVE:
    case ACTION_TOOL_TRANSFORM:
        // The background is not refused here; a pixel lock on any selected layer is.
        return s && !SelectionFacts(s).pixel_locked;
    case ACTION_TOOL_EXPOSE: {
        int32_t min[2], max[2];
        // The expose command lies outside the camera range tested above, so it has to check the
        // locked view itself. The two bounds are only there because the call needs somewhere to
        // write them; the answer uses just its return value.
        return com.selected_tool != TOOL_EXPORT && Com_ContentExceedsView(min, max) && !com.view_locked;
    }
    default:
        break;
    }
    // The blend commands and the fixed opacities share one rule and are tested as a range after
    // the switch, in place of sixteen case labels. Baking the opacity comes directly after the
    // range in the table and has its own case above.
    if (id >= ACTION_LAYER_BLEND_PREV && id <= ACTION_LAYER_OPACITY_100) {
        if (!s) {
            return 0;
        }
        selection_facts_t f = SelectionFacts(s);
        // A selection that mixes the background with other layers passes, because the other layers
        // can still take the change. A pixel lock on one of them refuses it for all.
        return !f.pixel_locked && !f.only_background;
    }
    // A new command without a case is available whenever no tool is busy, so one that needs a
    // snapshot, a selection or an unlocked layer must be given its rule above.
    return 1;
}
