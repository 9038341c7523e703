#pragma once

#include <QString>

#include <string>
#include <vector>

// The order of the inbox's file lists: by the last path component, each
// Chinese ideograph standing for the initial letter of its reading (中文.txt
// sorts as zw.txt), compared character by character in Unicode order with
// canonically equivalent forms equal, so upper-case letters come before
// lower-case ones. Names that are not UTF-8 compare by their decodable
// part; equal names keep their path order.
class LocalFileNameOrder {
public:
    // The name as it is compared: ideographs replaced, decomposed.
    static std::u32string sortKey(const std::string& path);
    static QString comparedName(const std::string& path);
    // Whether a sorts before b.
    static bool less(const std::string& a, const std::string& b);
    // Sorts the paths, each key made once.
    static void sortPaths(std::vector<std::string>& paths);
};
