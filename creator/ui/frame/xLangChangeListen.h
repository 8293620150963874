#pragma once
// Something that retranslates its texts when the language changes. It is
// told exactly while it exists: the constructor registers it with the
// application object and the destructor removes it. GUI thread only.
class xLangChangeListen {
public:
    xLangChangeListen();
    virtual ~xLangChangeListen();
    xLangChangeListen(const xLangChangeListen&) = delete;
    xLangChangeListen& operator=(const xLangChangeListen&) = delete;

    virtual void retranslate() {}
};
