// The proxy dialog: one field for the proxy every HTTPS request of the
// program uses, stored in the setting "proxy" on Save or Enter.
//
// What must never happen: a proxy stored other than as typed. Only the
// spaces around it go; letter case stays, because the user name, password
// and path in a proxy address are case-sensitive. An empty field stores
// an empty proxy: requests then connect directly.
#include <string.h>

#include "corvella/app/com_dialog.h"
#include "corvella/render/r_text.h"
#include "corvella/widgets/i_field.h"
#include "corvella/widgets/i_public.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_public.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"

extern const char16_t *textDesktopChangeProxyServer;
extern const char16_t *textDesktopHost;
extern const char16_t *textDesktopSave;
extern const char16_t *textDesktopSaved;
extern const char16_t *textDesktopFormatSchemeAddressPort;
extern const char16_t *textDesktopExampleHttps19216801;
extern const char16_t *textDesktopLeaveEmptyForNoProxy;

#define PROXY_FIELD_FLAGS 0x50C0
#define DT_SAVED_DELAY 675

struct proxy_dialog_t {
    dt_dialog_t *dialog;
    i_field_t *field;
    i_button_t *button;
    void (*done)(void);
};

static int32_t Scale(int32_t value) { return Metric_Scale(value, win_scale_level); }

// A row of the layout: the item between `top` and `top + height` of the
// content, `side` in from both sides.
static void Place(widget_t *widget, int32_t top, int32_t height, int32_t side) {
    WG_SetTop(widget, WG_EDGE_TOP, Scale(top));
    WG_SetBottom(widget, WG_EDGE_TOP, Scale(top + height));
    WG_SetLeft(widget, WG_EDGE_LEFT, Scale(side));
    WG_SetRight(widget, WG_EDGE_RIGHT, Scale(side));
}

int32_t DT_ProxyDialogProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    proxy_dialog_t *proxy = (proxy_dialog_t *)widget->private_data;
    if (proxy && (message == DT_CMD_CLOSE || message == DT_CMD_SAVE) && proxy->dialog->state == DT_OPENING) {
        if (message == DT_CMD_CLOSE) {
            DT_DismissDialog(proxy->dialog, 35, 0);
        } else {
            const char16_t *text = I_FieldGetText(proxy->field, FIELD_TEXT_TRIM);
            Spin_Lock(&settings_lock);
            MT_SetVariable("proxy", text);
            Spin_Unlock(&settings_lock);
            I_ButtonSetLabel(proxy->button, textDesktopSaved);
            proxy->button->toggled = 1;
            proxy->button->widget->enabled = 0;
            // It rises while it fades out, after a moment to read "Saved".
            DT_DismissDialog(proxy->dialog, -35, DT_SAVED_DELAY);
        }
        if (proxy->done) {
            proxy->done();
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void DT_OpenProxyDialog(void (*done)(void)) {
    i_text_t *title = nullptr;
    widget_t *content = nullptr;
    dt_dialog_t *dialog = DT_CreateDialog(&title, &content);
    DT_AddDialogCloseButton(dialog);
    content->handler = DT_ProxyDialogProc;
    proxy_dialog_t *proxy = (proxy_dialog_t *)I_AttachData(content, sizeof(proxy_dialog_t));
    proxy->dialog = dialog;
    proxy->done = done;
    I_TextSet(title, textDesktopChangeProxyServer);

    const int32_t L = 10, M = 40, S = 36, T = 14, B = 36, h = L / 2;
    proxy->field = I_CreateField(content, content, PROXY_FIELD_FLAGS);
    I_FieldSetText(proxy->field, MT_GetVariableWide("proxy", u""));
    Str_WideCopy(proxy->field->placeholder, textDesktopHost, I_FIELD_PLACEHOLDER);
    proxy->field->enter_command = DT_CMD_SAVE;
    // The dialog has no Cancel: Escape in its one field throws the typing
    // away and closes it, as the close button does.
    proxy->field->escape_command = DT_CMD_CLOSE;
    int32_t row = 0;
    Place(proxy->field->widget, row + 3 * L, S, M);
    row += S + h + 3 * L;

    proxy->button = I_CreateButton(content, 0, 0, 0, 0);
    I_ButtonSetLabel(proxy->button, textDesktopSave);
    proxy->button->widget->command_target = content;
    proxy->button->widget->command_id = DT_CMD_SAVE;
    Place(proxy->button->widget, row + h, B, M);
    row += 2 * h + B;

    const char16_t *lines[4] = {textDesktopFormatSchemeAddressPort, textDesktopExampleHttps19216801,
                                textDesktopLeaveEmptyForNoProxy, nullptr};
    // Each line's space above it and its row's height.
    const int32_t above[3] = {L, h, h};
    const int32_t rows[3] = {h + T + L, 2 * h + T, h + 3 * L / 2 + T};
    for (int i = 0; i < 3; i++) {
        i_text_t *line = I_CreateTextEx(content, lines[i], TF_LARGE | TF_CENTER_X | TF_CENTER_Y | TF_DOWN2);
        Place(line->widget, row + above[i], T, 0);
        row += rows[i];
    }
    DT_SetDialogHeight(dialog, Scale(row));
    DT_FitDialogWidth(dialog, lines);
    WG_SetFocus(proxy->field->widget, 0);
}
