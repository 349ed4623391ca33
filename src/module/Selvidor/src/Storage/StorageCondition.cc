/*
 * Builds the where and order-by texts of storage queries from field names and values. A condition
 * term is the field's column name (the field with "_" in front, passed through SqlName), an
 * operator text and the value written as SQL text. Terms are joined with " and " or " or ", and
 * another condition can be added as one parenthesised group. A first term must be set before more
 * can be appended; rejected input returns false and leaves the text unchanged.
 */
#include <Selvidor/StorageCondition.h>

#include "SqlText.h"

namespace kavo {

namespace {

// Operator texts by ConditionOperator value.
const char* const kOperatorTexts[] = {"=", "!=", "<", "<=", ">", ">="};
const int kOperatorCount = static_cast<int>(sizeof kOperatorTexts / sizeof kOperatorTexts[0]);

const char* ConjunctionText(Conjunction::type conjunction) {
  return conjunction == Conjunction::AND ? " and " : " or ";
}

}  // namespace

std::string CStorageCondition::__buildConditionSyntax(const std::string& field, Brantel::CVariant value,
                                                      ConditionOperator::type op) {
  const int index = static_cast<int>(op);
  // An operator value outside the table gives an empty term, which both add methods treat as
  // failure.
  if (index < 0 || index >= kOperatorCount) return std::string();

  std::string valueText;
  switch (value.GetVariantType()) {
    case Brantel::VDT_STRING:
    case Brantel::VDT_LIST:
    case Brantel::VDT_TREE:
      // Text compares only for (in)equality; lists and maps have no text
      // form and compare with empty text.
      if (op != ConditionOperator::EQUAL && op != ConditionOperator::NOT_EQUAL) return std::string();
      // Example: text O'Brien becomes 'O''Brien', so a quote cannot end the literal early.
      valueText = QuoteLiteral(value.toString());
      break;
    case Brantel::VDT_BINARY:
      valueText = BlobLiteral(value);
      break;
    default:
      valueText = NumberText(value);
      break;
  }
  // Example: field "age", the operator at index 4 and integer 30 give _age>30.
  return SqlName("_" + field) + kOperatorTexts[index] + valueText;
}

bool CStorageCondition::addFirstCondition(const std::string& field, Brantel::CVariant value,
                                          ConditionOperator::type op) {
  if (field.empty() || value.empty()) return false;
  std::string term = __buildConditionSyntax(field, value, op);
  if (term.empty()) return false;
  // Replaces any earlier condition text rather than appending to it.
  m_condition = term;
  return true;
}

bool CStorageCondition::addCondition(const std::string& field, Brantel::CVariant value, ConditionOperator::type op,
                                     Conjunction::type conjunction) {
  if (field.empty() || value.empty() || m_condition.empty()) return false;
  std::string term = __buildConditionSyntax(field, value, op);
  if (term.empty()) return false;
  m_condition += ConjunctionText(conjunction);
  m_condition += term;
  return true;
}

bool CStorageCondition::addFiratCondition(const CStorageCondition& other) {
  if (other.isEmpty()) return false;
  // Replaces this condition's text with the other one's, wrapped in parentheses.
  m_condition = "(" + other.m_condition + ")";
  return true;
}

bool CStorageCondition::addCondition(const CStorageCondition& other, Conjunction::type conjunction) {
  if (isEmpty() || other.isEmpty()) return false;
  // Read first: other may be this condition.
  std::string group = "(" + other.m_condition + ")";
  m_condition += ConjunctionText(conjunction);
  m_condition += group;
  return true;
}

std::string CStorageSorter::__buildSortingOrderSyntax(const std::string& field, SortingOrder::type order) {
  return SqlName("_" + field) + (order == SortingOrder::ASC ? " ASC" : " DESC");
}

bool CStorageSorter::addSortingOrder(const std::string& field, SortingOrder::type order) {
  if (field.empty()) return false;
  std::string term = __buildSortingOrderSyntax(field, order);
  if (m_sorter.empty()) {
    m_sorter.reserve(128);
    m_sorter = term;
  } else {
    // Sort terms follow one another in the order they were added, so earlier fields sort first.
    m_sorter += ", ";
    m_sorter += term;
  }
  return true;
}

}  // namespace kavo
