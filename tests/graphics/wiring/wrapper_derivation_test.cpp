// The wrapper derivations over the mingw-built wrapper and provider stand-ins and the
// application's own Direct3D 11 proxy: each export shape the derivations accept, each
// one they refuse, the Direct3D 12 binding, the core file and the set-aside provider.
#include <gtest/gtest.h>

#include "WiringFixtures.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "library/PEImportAnalyzer.h"

namespace kelmar::graphics::wiring {
namespace {

namespace fs = std::filesystem;
namespace Wrapper = DXGIDriverVersionRuntimeInstaller;
namespace Fixtures = kelmar::testing::WiringFixtures;
namespace pe = kelmar::library::PEImportAnalyzer;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

library::Bytes derivationBytes(const std::string& data) {
  return library::Bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

std::optional<std::string> derivationExportName(const std::string& image) {
  std::vector<std::string> errors;
  const auto header = pe::parseHeader(derivationBytes(image), errors);
  if (!header || !header->exportDirectory) return std::nullopt;
  const auto directory = pe::fileOffset(header->exportDirectory->rva, header->sections, image.size());
  const auto nameRVA = pe::uint32LE(derivationBytes(image), static_cast<std::int64_t>(*directory) + 12);
  const auto nameOffset = pe::fileOffset(*nameRVA, header->sections, image.size());
  return pe::cString(derivationBytes(image), static_cast<std::int64_t>(*nameOffset), 512);
}

// The image with one export name's text swapped for another of the same length, so its
// table holds other names (or, with a name it already has, a repeated one).
std::string derivationRenamedExport(std::string image, const std::string& from, const std::string& to) {
  const std::string needle = from + std::string(1, '\0');
  const auto at = image.find(needle);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(from.size(), to.size());
  image.replace(at, from.size(), to);
  return image;
}

TEST(WrapperDerivation, DXGIAcceptsTheSevenExportsAndNothingElse) {
  const std::string wrapper = readFile(Fixtures::wiringDLL("dxgi-wrapper"));
  const std::string provider = readFile(Fixtures::wiringDLL("dxgi-provider"));
  const auto derived = Wrapper::derivedDXGIWrapper(wrapper, provider);
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->size(), wrapper.size());
  EXPECT_EQ(derivationExportName(*derived), "dxgi.dll");
  EXPECT_EQ(pe::exportOrdinals(derivationBytes(*derived), true), Wrapper::exports());

  // Another name in place of one of the seven, in the wrapper or in the provider.
  const std::string other = derivationRenamedExport(provider, "CreateDXGIFactory2", "CreateDXGIFactoryX");
  EXPECT_FALSE(Wrapper::derivedDXGIWrapper(wrapper, other));
  EXPECT_FALSE(Wrapper::derivedDXGIWrapper(derivationRenamedExport(wrapper, "CreateDXGIFactory2", "CreateDXGIFactoryX"), provider));
  // A Direct3D 11 provider has other exports altogether.
  EXPECT_FALSE(Wrapper::derivedDXGIWrapper(wrapper, readFile(Fixtures::wiringDLL("d3d11-provider"))));
  // The wrapper must be named kelmardxgi.dll: D3DMetal's dxgi.dll (named dxgi.dll) is none.
  EXPECT_FALSE(Wrapper::derivedDXGIWrapper(provider, provider));
  EXPECT_FALSE(Wrapper::derivedDXGIWrapper("", provider));
}

TEST(WrapperDerivation, D3D11TakesTheApplicationsProxy) {
  const std::string proxy = readFile(Fixtures::builtD3D11Proxy());
  const std::string provider = readFile(Fixtures::wiringDLL("d3d11-provider"));
  ASSERT_NE(proxy.find(Wrapper::d3d11Marker), std::string::npos);
  const auto derived = Wrapper::derivedD3D11Wrapper(proxy, provider);
  ASSERT_TRUE(derived);
  EXPECT_EQ(derivationExportName(*derived), "d3d11.dll");
  EXPECT_EQ(derived->size(), proxy.size());

  // A provider with the three names under other ordinals passes (the DXGI wrapper's
  // ordinals are 1-7; here the names are what counts): the proxy itself as provider.
  EXPECT_TRUE(Wrapper::derivedD3D11Wrapper(proxy, proxy));
  // A wrapper named anything but kelmard3d11.dll, even with the three exports.
  EXPECT_FALSE(Wrapper::derivedD3D11Wrapper(provider, provider));
  // A provider with a name outside the set.
  EXPECT_FALSE(Wrapper::derivedD3D11Wrapper(
      proxy, derivationRenamedExport(provider, "D3D11On12CreateDevice", "D3D11On13CreateDevice")));
  EXPECT_FALSE(Wrapper::derivedD3D11Wrapper(proxy, readFile(Fixtures::wiringDLL("dxgi-provider"))));
}

TEST(WrapperDerivation, D3D12BindsTheProvidersExportsIntoTheRegion) {
  const std::string wrapper = readFile(Fixtures::wiringDLL("d3d12-wrapper"));
  const std::string provider = readFile(Fixtures::wiringDLL("d3d12-provider"));
  const auto wrapperTable = pe::exportTable(derivationBytes(wrapper), true);
  const auto providerTable = pe::exportTable(derivationBytes(provider), true);
  ASSERT_TRUE(wrapperTable && providerTable);
  const auto bound = Wrapper::boundD3D12Wrapper(wrapper, provider);
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->size(), wrapper.size());
  EXPECT_EQ(derivationExportName(*bound), "d3d12.dll");
  const auto table = pe::exportTable(derivationBytes(*bound), true);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->ordinalsByName, providerTable->ordinalsByName);
  EXPECT_EQ(table->address("D3D12CreateDevice"), wrapperTable->address("D3D12CreateDevice"));
  // A name the wrapper does not implement resolves to the stub of its index.
  const auto index = providerTable->ordinalsByName.at("D3D12GetInterface") - providerTable->ordinalBase;
  EXPECT_EQ(table->address("D3D12GetInterface"), wrapperTable->address("KelmarStub" + std::to_string(index)));
  EXPECT_EQ(bound->find(Wrapper::d3d12ExportRegion), std::string::npos);
}

TEST(WrapperDerivation, D3D12RefusesBrokenRegionsStubsAndProviders) {
  const std::string wrapper = readFile(Fixtures::wiringDLL("d3d12-wrapper"));
  const std::string provider = readFile(Fixtures::wiringDLL("d3d12-provider"));
  const std::string region(Wrapper::d3d12ExportRegion);
  const auto marker = wrapper.find(region);
  ASSERT_NE(marker, std::string::npos);

  std::string dirty = wrapper;
  dirty[marker + 4000] = 1;  // a non-zero byte inside the region
  std::string twice = wrapper;
  twice.replace(marker + 2048, region.size(), region);  // the marker a second time
  // Without KelmarStub3 (renamed) the provider's fourth export has no stub.
  const std::string noLastStub = derivationRenamedExport(wrapper, "KelmarStub3", "KelmarStubX");
  const std::string dxgiProvider = readFile(Fixtures::wiringDLL("dxgi-provider"));
  const std::string noAnchor = derivationRenamedExport(provider, "D3D12CreateDevice", "D3D12CreateDevic_");
  struct Case {
    const char* name;
    const std::string& wrapper;
    const std::string& provider;
  };
  const Case cases[] = {{"dirty region", dirty, provider},
                        {"marker twice", twice, provider},
                        {"missing last stub", noLastStub, provider},
                        {"provider without D3D12CreateDevice", wrapper, noAnchor},
                        {"provider of other exports", wrapper, dxgiProvider}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Wrapper::boundD3D12Wrapper(c.wrapper, c.provider));
  }
  const auto pePath = kelmar::testing::WineTestKit::windowsFixtureDir("x86_64") / "pe-exports.dll";
  EXPECT_FALSE(pe::exportTable(derivationBytes(readFile(pePath)), true));  // it has a forwarder
  EXPECT_FALSE(Wrapper::boundD3D12Wrapper(wrapper, readFile(pePath)));
}

TEST(WrapperDerivation, D3D12CoreFile) {
  kelmar::testing::TempDir temp;
  const fs::path wine = temp / "wine";
  const fs::path core = wine / "lib/wine/x86_64-windows/kelmard3d12core.dll";
  const fs::path provider = wine / "lib/kelmar-backends/d3dmetal/x86_64-windows/d3d12.dll";
  EXPECT_FALSE(Wrapper::d3d12Core(wine));  // no core file
  Fixtures::copyInto(Fixtures::wiringDLL("d3d12core"), core);
  EXPECT_FALSE(Wrapper::d3d12Core(wine));  // no D3DMetal d3d12.dll: absent, not an error
  Fixtures::copyInto(Fixtures::wiringDLL("d3d12-provider"), provider);
  const auto bytes = Wrapper::d3d12Core(wine);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(derivationExportName(*bytes), "d3d12core.dll");

  // A third export (the D3D12 wrapper has six) is refused.
  Fixtures::copyInto(Fixtures::wiringDLL("d3d12-wrapper"), core);
  EXPECT_FALSE(Wrapper::d3d12Core(wine));
  // A core file that leads outside the Wine root.
  fs::remove(core);
  fs::create_symlink(Fixtures::wiringDLL("d3d12core"), core);
  try {
    Wrapper::d3d12Core(wine);
    ADD_FAILURE() << "no error";
  } catch (const Wrapper::InstallError& error) {
    EXPECT_EQ(error.kase(), Wrapper::InstallError::Case::conflictingFile);
  }
}

TEST(WrapperDerivation, OriginalProviderOfAnActiveWrapper) {
  kelmar::testing::TempDir temp;
  const fs::path root = temp / "wine";
  const fs::path active = root / "lib/wine/x86_64-windows/dxgi.dll";
  const fs::path setAside = root / "lib/kelmar-dxgi-original/dxgi.dll";
  // Not the wrapper: returned as it is, valid provider or not.
  writeFile(active, "anything at all");
  EXPECT_EQ(Wrapper::originalProvider(root, active), active);
  EXPECT_EQ(Wrapper::originalProvider(root, root / "absent.dll"), root / "absent.dll");

  Fixtures::copyInto(Fixtures::wiringDLL("dxgi-wrapper"), active);
  EXPECT_THROW(Wrapper::originalProvider(root, active), std::exception);  // nothing set aside
  Fixtures::copyInto(Fixtures::wiringDLL("dxgi-provider"), setAside);
  EXPECT_EQ(Wrapper::originalProvider(root, active), setAside);

  Fixtures::copyInto(Fixtures::wiringDLL("d3d12-provider"), setAside);
  try {
    Wrapper::originalProvider(root, active);
    ADD_FAILURE() << "no error";
  } catch (const Wrapper::InstallError& error) {
    EXPECT_EQ(error.kase(), Wrapper::InstallError::Case::invalidProvider);
  }
}

TEST(WrapperDerivation, RequireLocal) {
  kelmar::testing::TempDir temp;
  fs::create_directories(temp / "root/inside");
  fs::create_directories(temp / "rootsibling");
  fs::create_symlink(temp / "rootsibling", temp / "root/away");
  EXPECT_NO_THROW(Wrapper::requireLocal(temp / "root/inside", temp / "root"));
  EXPECT_NO_THROW(Wrapper::requireLocal(temp / "root/not-yet/there", temp / "root"));
  for (const fs::path& outside : {temp / "root", temp / "rootsibling", temp / "root/away/x", temp / "root/../x"}) {
    SCOPED_TRACE(outside.string());
    EXPECT_THROW(Wrapper::requireLocal(outside, temp / "root"), Wrapper::InstallError);
  }
}

}  // namespace
}  // namespace kelmar::graphics::wiring
