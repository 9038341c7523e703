#pragma once

// Text searches over NUL-terminated header texts. Offsets are byte indexes;
// -1 means not found. A missing text or key is never found.
class TransforTool {
public:
    TransforTool() = delete;

    // Just past the first occurrence of key that stands at the start of the
    // text or right after a line feed.
    static int getValueByKey(const char* text, const char* key);
    // Just past the first occurrence of key within the first line.
    static int getHeadValueByKey(const char* text, const char* key);
    // Where the first occurrence of key at or after offset begins, anywhere
    // in the text.
    static int getNextOffsetByKey(const char* text, const char* key, int offset);
    // The decimal value of a line "Content-Length: N"; 0 when there is none.
    static int findContentLength(const char* text);
    // Decimal digits of the value, sign ignored.
    static int medianOfInteger(int value);
    // Total length of a message whose header of headerLength bytes still
    // lacks the digits of its own Content-Length value, followed by a blank
    // line and the body.
    static int calcContentLength(int headerLength, const char* body);
};
