// ESLint for the page: its modules (src/page, in the web view) and the page tests (Node).
// Run by scripts/test-page.sh.

import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["src/page/**/*.js"],
    languageOptions: {
      ecmaVersion: 2024,
      sourceType: "module",
      globals: {
        ...globals.browser,
        // The classic scripts index.html loads before the modules.
        I18N_LANGUAGES: "readonly",
        I18N_LOCALES: "readonly",
        TOLVA_SERVICE: "readonly",
      },
    },
  },
  {
    files: ["tests/page/**/*.js"],
    languageOptions: { ecmaVersion: 2024, sourceType: "commonjs", globals: { ...globals.node } },
  },
  {
    rules: {
      "no-unused-vars": ["error", { args: "none", caughtErrors: "none" }],
      eqeqeq: ["error", "always"],
      "no-var": "error",
      "prefer-const": "error",
    },
  },
];
