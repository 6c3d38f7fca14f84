// Panels under the program's own translation table: the table is put in
// force for the test (SetLanguage then switches the interface's texts and
// fonts), and the language and table of before come back afterwards, in
// English.
#pragma once

#include "corvella/frame/win_init.h"
#include "corvella/render/r_public.h"
#include "corvella/texts/text.h"
#include "tests/panels/panel_fixture.h"

// Any bench built on the panels' one (the export tests' too) under the
// table.
template <typename Bench> class Translated : public Bench {
  protected:
    void SetUp() override {
        Bench::SetUp();
        R_LoadMedia(0);
        saved_dictionary = win_dictionary;
        saved_language = win_language;
        win_dictionary = dictionary_list;
    }
    void TearDown() override {
        this->CloseAll();
        this->SetLanguage(LANGUAGE_ENGLISH);
        win_language = saved_language;
        win_dictionary = saved_dictionary;
        Bench::TearDown();
    }

    const dictionary_t *saved_dictionary = nullptr;
    int32_t saved_language = LANGUAGE_ENGLISH;
};

using TranslatedPanelTest = Translated<PanelTest>;
