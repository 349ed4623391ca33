#pragma once
// Where-clauses and order-by clauses of the table storage engine, built from
// field names (without the column's leading "_") and values. The values are
// written into the text: strings, lists and maps quoted with their quotes
// doubled, numbers exactly, binary values as blob literals. Column names that
// are not plain identifiers (or are SQL keywords) are quoted.
//
// Plain values without locks; each copy owns its own text.
#include <string>

#include <Brantel/Variant.h>

#include "SelvidorExport.h"

namespace kavo {

// The enumerations' underlying type is fixed to int, so that whatever int a
// caller passes is a value of the type, which the builders below answer as
// their comments say, rather than a value out of the type's range.
struct ConditionOperator {
  enum type : int {
    EQUAL = 0,          // "="
    NOT_EQUAL = 1,      // "!="
    LESS = 2,           // "<"
    LESS_EQUAL = 3,     // "<="
    GREATER = 4,        // ">"
    GREATER_EQUAL = 5,  // ">="
  };
};

// AND joins with " and "; any other value with " or ".
struct Conjunction {
  enum type : int { OR = 0, AND = 1 };
};

// ASC writes " ASC"; any other value " DESC".
struct SortingOrder {
  enum type : int { ASC = 0, DESC = 1 };
};

class SELVIDOR_API CStorageCondition {
 public:
  CStorageCondition() {}
  CStorageCondition(const CStorageCondition& other) : m_condition(other.m_condition) {}
  CStorageCondition& operator=(const CStorageCondition& other) {
    m_condition = other.m_condition;
    return *this;
  }

  // The text becomes one term; an earlier text is dropped. False (text
  // unchanged) for an empty field name, an empty value or a refused term.
  bool addFirstCondition(const std::string& field, Brantel::CVariant value, ConditionOperator::type op);
  // Appends " and "/" or " and one term. False (text unchanged) on an empty
  // condition (a chain starts with addFirstCondition or addFiratCondition),
  // an empty field name, an empty value or a refused term.
  bool addCondition(const std::string& field, Brantel::CVariant value, ConditionOperator::type op,
                    Conjunction::type conjunction);
  // The text becomes "(" + other + ")"; false when other is empty.
  bool addFiratCondition(const CStorageCondition& other);
  // Appends " and "/" or " and "(" + other + ")"; false when either is empty.
  bool addCondition(const CStorageCondition& other, Conjunction::type conjunction);

  bool isEmpty() const { return m_condition.empty(); }
  const std::string& getCondition() const { return m_condition; }

  // One term: "_" + field, the operator text and the value. Empty when
  // refused: an operator outside 0..5, or a string, list or map compared
  // with an operator other than EQUAL and NOT_EQUAL.
  std::string __buildConditionSyntax(const std::string& field, Brantel::CVariant value,
                                     ConditionOperator::type op);

 private:
  std::string m_condition;
};

class SELVIDOR_API CStorageSorter {
 public:
  CStorageSorter() {}
  CStorageSorter(const CStorageSorter& other) : m_sorter(other.m_sorter) {}
  CStorageSorter& operator=(const CStorageSorter& other) {
    m_sorter = other.m_sorter;
    return *this;
  }

  // Appends one ordering term (", " between terms); false for an empty name.
  bool addSortingOrder(const std::string& field, SortingOrder::type order);
  // "_" + field and " ASC" or " DESC".
  std::string __buildSortingOrderSyntax(const std::string& field, SortingOrder::type order);

  bool isEmpty() const { return m_sorter.empty(); }
  const std::string& getSortingOrder() const { return m_sorter; }

 private:
  std::string m_sorter;
};

// No condition and no ordering. Internal linkage: every translation unit that
// includes this header has its own copies.
static const CStorageCondition EMPTY_COND;
static const CStorageSorter EMPTY_SORTER;

}  // namespace kavo
