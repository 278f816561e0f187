/*
 * Declares a small closed family of filter values and the visitor through which callers act on
 * them. Each concrete filter knows its kind, name, mode and one integer, and hands that integer to
 * the visitor operation for its type. The union is itself a filter, so code that takes the base
 * class works with either. Filters are plain values: they are copied, not owned through base
 * pointers, and the protected destructors prevent deletion through the base.
 */
#pragma once
// Masking filters: Kuwahara, blurring and colour, each with a mode and one parameter, and the
// tagged union that a trajectory holds. Filters put their parameters through the params
// interfaces of the three masking encodings.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "filesystem/masking/maskingstrings.h"

// AssignTo needs the name before the class can be defined, since the union's variant requires the
// complete concrete filters.
class UnionMaskingAlgorithmFilter;

// Six operations, two groups of three; the argument passes through untouched.
class MaskingFilterVisitor {
public:
    virtual void VisitKuwahara(void* argument, int32_t parameter) = 0;
    virtual void VisitBluring(void* argument, int32_t parameter) = 0;
    virtual void VisitColor(void* argument, int32_t parameter) = 0;
    virtual void VisitKuwaharaSecond(void* argument, int32_t parameter) = 0;
    virtual void VisitBluringSecond(void* argument, int32_t parameter) = 0;
    virtual void VisitColorSecond(void* argument, int32_t parameter) = 0;

protected:
    // Protected and not virtual: a visitor can't be deleted through this interface, so its owner
    // must hold the derived type.
    ~MaskingFilterVisitor() = default;
};

class MaskingAlgorithmFilter {
public:
    // These numbers differ from the variant's index: Kuwahara is kind 3 but index 0. GetKind gives
    // 0 only for an empty union.
    enum Kind : int32_t { KindUnion = 0, KindColor = 1, KindBluring = 2, KindKuwahara = 3 };
    enum Mode : int32_t { ModeNone = 0, ModeInverted = 1, ModeHidden = 2 };

    virtual std::string GetName() const { return m_name; }
    virtual int32_t GetMode() const { return m_mode; }
    virtual void AcceptVisitor(MaskingFilterVisitor& visitor, void* argument) const = 0;
    virtual void AcceptSecondVisitor(MaskingFilterVisitor& visitor, void* argument) const = 0;
    // Replaces what the target holds with a copy of this filter; the union's override does nothing
    // when it is empty.
    virtual void AssignTo(UnionMaskingAlgorithmFilter& target) const = 0;
    virtual void WriteParams(ParamsWriter& writer) const = 0;
    virtual int32_t GetKind() const { return m_kind; }

    // Value id of the mode's text: 8 "inverted", 9 "hidden", 20 the empty text.
    static MaskingStrings::BinaryIds ModeValueId(int32_t mode);

protected:
    MaskingAlgorithmFilter(int32_t kind, std::string name, int32_t mode)
        : m_kind(kind), m_name(std::move(name)), m_mode(mode) {}
    // Copying is protected so that outside code can't slice a filter down to its base part; the
    // final classes still copy publicly.
    MaskingAlgorithmFilter(const MaskingAlgorithmFilter&) = default;
    MaskingAlgorithmFilter& operator=(const MaskingAlgorithmFilter&) = default;
    ~MaskingAlgorithmFilter() = default;

    int32_t m_kind;
    std::string m_name;
    int32_t m_mode;
};

class MaskingAlgorithmFilterKuwahara final : public MaskingAlgorithmFilter {
public:
    MaskingAlgorithmFilterKuwahara(int32_t mode, int32_t delta);
    void AcceptVisitor(MaskingFilterVisitor& visitor, void* argument) const override;
    void AcceptSecondVisitor(MaskingFilterVisitor& visitor, void* argument) const override;
    void AssignTo(UnionMaskingAlgorithmFilter& target) const override;
    void WriteParams(ParamsWriter& writer) const override;
    // Goes to the visitor unchanged and without a range check; ReadMaskingFilter uses 25 when the
    // parameter is absent.
    int32_t m_delta;
};

class MaskingAlgorithmFilterBluring final : public MaskingAlgorithmFilter {
public:
    MaskingAlgorithmFilterBluring(int32_t mode, int32_t delta);
    void AcceptVisitor(MaskingFilterVisitor& visitor, void* argument) const override;
    void AcceptSecondVisitor(MaskingFilterVisitor& visitor, void* argument) const override;
    void AssignTo(UnionMaskingAlgorithmFilter& target) const override;
    void WriteParams(ParamsWriter& writer) const override;
    int32_t m_delta;
};

class MaskingAlgorithmFilterColor final : public MaskingAlgorithmFilter {
public:
    MaskingAlgorithmFilterColor(int32_t mode, int32_t color);
    void AcceptVisitor(MaskingFilterVisitor& visitor, void* argument) const override;
    void AcceptSecondVisitor(MaskingFilterVisitor& visitor, void* argument) const override;
    void AssignTo(UnionMaskingAlgorithmFilter& target) const override;
    void WriteParams(ParamsWriter& writer) const override;
    // A 32-bit pattern kept in a signed type, so values with the top bit set are negative here.
    int32_t m_color;
};

class UnionMaskingAlgorithmFilter final : public MaskingAlgorithmFilter {
public:
    // Alternatives in index order: 0 Kuwahara, 1 blurring, 2 colour, 3 empty.
    using Held = std::variant<MaskingAlgorithmFilterKuwahara, MaskingAlgorithmFilterBluring,
                              MaskingAlgorithmFilterColor, std::monostate>;

    // Starts empty. The variant has to be given monostate by name, as its first alternative has no
    // default constructor.
    UnionMaskingAlgorithmFilter();
    explicit UnionMaskingAlgorithmFilter(const MaskingAlgorithmFilter& filter);
    UnionMaskingAlgorithmFilter(const UnionMaskingAlgorithmFilter&) = default;
    // The base class declares copies and no moves, so a moved-from union still holds its filter
    // with the name intact.
    UnionMaskingAlgorithmFilter(UnionMaskingAlgorithmFilter&&) = default;
    UnionMaskingAlgorithmFilter& operator=(const UnionMaskingAlgorithmFilter&) = default;
    UnionMaskingAlgorithmFilter& operator=(UnionMaskingAlgorithmFilter&&) = default;
    ~UnionMaskingAlgorithmFilter() = default;

    // This and the getters below answer for the held filter; the union's own base fields are not
    // consulted.
    std::string GetName() const override;
    int32_t GetMode() const override;
    void AcceptVisitor(MaskingFilterVisitor& visitor, void* argument) const override;
    void AcceptSecondVisitor(MaskingFilterVisitor& visitor, void* argument) const override;
    void AssignTo(UnionMaskingAlgorithmFilter& target) const override;
    void WriteParams(ParamsWriter& writer) const override;
    int32_t GetKind() const override;

    bool IsEmpty() const { return std::holds_alternative<std::monostate>(m_held); }
    // Follows the order of Held, so a colour filter gives 2 here while its GetKind is 1.
    std::size_t Index() const { return m_held.index(); }
    const MaskingAlgorithmFilter* Get() const;

    // Public because the concrete filters' AssignTo writes straight into it.
    Held m_held;
};

// The filter of a trajectory from its parameters, as every masking reader builds it.
UnionMaskingAlgorithmFilter ReadMaskingFilter(ParamsReader& reader);
