#pragma once

// The machine's model as the firmware's DMI tables name it (/sys/class/dmi/id), and the model
// identifier made from it, which stands where the system reads "hw.model".
//
// The identifier rule, fixed so that a receipt of one machine always names it the same way, and
// shaped so that every record that carries a model accepts it (the strictest, the fan guardian's
// identity and the model capability matrix, take 1 to 32 bytes of ASCII letters, digits and ","):
// 1. sys_vendor, product_name and product_version, each without surrounding white space; a value
//    that is empty or one of the firmware's placeholders ("To Be Filled By O.E.M.", "System Product
//    Name", "Default string", …) counts as absent.
// 2. The model name is product_version where the vendor writes the model there (Lenovo, whose
//    product_name is the machine type, "20XW0026GE"), otherwise product_name. No model name: the
//    model is unknown.
// 3. Apple's model names ("MacBookPro16,1") are already identifiers and stand as they are: the SMC
//    catalogs know the Macs by them.
// 4. Otherwise the identifier is the vendor's first word and the model name made into a model
//    identifier (SystemIdentifier: words of ASCII letters and digits joined by ",", one longer
//    than 32 bytes shortened with a digest); the vendor's word is left out when the model name
//    begins with it ("Dell Inc." + "XPS 13 9310" → "Dell,XPS,13,9310").

#include <filesystem>
#include <optional>
#include <string>

namespace zolvat::platform {

struct MachineModel {
    std::string identifier;  // "LENOVO,ThinkPad,T14,Gen,3"
    std::string name;        // "LENOVO ThinkPad T14 Gen 3", for people

    bool operator==(const MachineModel&) const = default;
};

namespace DMIMachineModel {

inline constexpr const char* standardFolder = "/sys/class/dmi/id";

// The model of the three DMI values; none when there is no model name.
std::optional<MachineModel> make(const std::optional<std::string>& vendor, const std::optional<std::string>& productName,
                                 const std::optional<std::string>& productVersion);

// The model of a DMI folder; none without DMI (a container, some virtual machines) or a model name.
std::optional<MachineModel> read(const std::filesystem::path& folder = standardFolder);

}  // namespace DMIMachineModel

}  // namespace zolvat::platform
