#include "wizard.h"

#include <string>

#include "checker/checker.h"
#include "configure.h"
#include "installer/context.h"
#include "installer/corvale.h"
#include "installer/git.h"
#include "installer/node.h"
#include "mirror/mirror.h"
#include "platform/output.h"
#include "ui/banner.h"
#include "ui/colors.h"
#include "ui/prompt.h"

namespace {

using platform::printLine;

// Prints the fatal lines; the caller returns 1 at once.
int fatal(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) printLine(ui::Error(line));
  return 1;
}

// Asks the questions the plan calls for and runs the installs; returns 0 to
// go on or 1 on a fatal path. A Node.js installed here goes first on the
// PATH of `ctx`, where every later step finds it.
int decide(const InstallPlan& plan, const mirror::Mirrors& m, installer::RunContext& ctx) {
  if (!plan.fatal.empty()) return fatal(plan.fatal);
  if (plan.needGit) {
    if (!ui::Confirm("Git 未安装，是否自动安装？", true)) return fatal({"Git 是必需的，退出安装"});
    if (platform::Error e = installer::InstallGit(m, ctx.env))
      return fatal({"安装 Git 失败: " + e.message()});
    printLine(ui::Info("Git 安装完成"));
    printLine("");
  }
  if (plan.needNode) {
    if (!ui::Confirm("Node.js v22+ 未安装，是否自动安装？", true)) {
      return fatal({"Node.js 是必需的，退出安装"});
    }
    installer::NodePathEntry bin = installer::InstallNodeJS(m, ctx);
    if (!bin) return fatal({"安装 Node.js 失败: " + bin.error().message()});
    if (!bin->empty()) ctx.putFirstOnPath(*bin);
    printLine(ui::Info("Node.js 安装完成"));
    printLine("");
  }
  return 0;
}

}  // namespace

InstallPlan planInstall(const std::vector<checker::CheckResult>& checks) {
  InstallPlan plan;
  for (const checker::CheckResult& c : checks) {
    if (c.OK) continue;
    if (c.Name == checker::kCheckNodeJS) {
      plan.needNode = true;
    } else if (c.Name == checker::kCheckGit) {
      plan.needGit = true;
    } else if (c.Name == checker::kCheckDisk || c.Name == checker::kCheckMemory) {
      // Nothing can be installed without room; the first shortage is the
      // one reported, and no question is worth asking after it.
      return {.fatal = {c.Name + " 不满足要求: " + c.Message, "请释放资源后重试"}};
    }
  }
  return plan;
}

int runWizard() { return runWizard(installer::RunContext::fromProcess()); }

int runWizard(installer::RunContext ctx) {
  ui::PrintBanner();

  printLine(ui::Step("环境检测"));
  printLine("");
  checker::CheckReport report = checker::RunAllChecks(ctx.env);
  printLine("");

  // Probed even when a check has already made the run fatal, so every run
  // shows its sections in one order; the installs below need the chosen
  // sources in any case.
  mirror::Mirrors m = mirror::DetectNetwork(ctx.env);
  printLine("");

  if (!report.allOK) {
    if (int status = decide(planInstall(report.checks), m, ctx)) return status;
  }

  printLine(ui::Step("安装 Corvale"));
  printLine("");
  if (platform::Error e = installer::InstallCorvale(m, ctx)) {
    return fatal({"安装 Corvale 失败: " + e.message()});
  }
  printLine("");

  printLine(ui::Step("配置 Corvale"));
  printLine("");
  configureCorvale(ctx.env);

  ui::PrintComplete();
  return 0;
}
